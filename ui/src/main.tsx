import { createRoot } from "react-dom/client";
import { App } from "./App";
import { loadWebFonts } from "./fonts";
// Before anything renders: every text the page shows is bounded there.
import "./shownText";
import "./styles.css";

loadWebFonts();
createRoot(document.getElementById("root")!).render(<App />);
