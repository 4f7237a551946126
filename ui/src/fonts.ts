// The web fonts come from a public font service. They are linked from the
// script rather than imported by the style sheet: an imported sheet holds back
// the first paint until the service answers, and a network that swallows the
// connection would leave the window blank. Until the fonts arrive, or when they
// never do, the sheet's fallback families apply.
export const FONTS_URL =
  "https://fonts.googleapis.com/css2?family=Roboto:ital,wght@0,400;0,500;0,700;1,400" +
  "&family=Comfortaa:wght@500;600;700&display=swap";

export function loadWebFonts(doc: Document = document): void {
  const link = doc.createElement("link");
  link.rel = "stylesheet";
  link.href = FONTS_URL;
  doc.head.appendChild(link);
}
