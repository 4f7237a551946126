import { useState } from "react";

export const BRAND_LOGO = "/pelmo/logo-velmora.svg";

interface Props {
  serverUrl?: string | null;
  skin?: string | null;
  className?: string;
}

/** The platform's own logo candidates, most specific first. */
export function logoCandidates(serverUrl: string | null | undefined, skin: string | null | undefined): string[] {
  if (!serverUrl || !skin) return [];
  const base = `${serverUrl.replace(/\/$/, "")}/assets/themes/${skin}/img/illustrations`;
  return [`${base}/logo-dashboard.png`, `${base}/logo.png`, `${base}/logo.svg`];
}

/** Shows the platform's logo when it has one, else the brand logo. */
export function BrandLogo({ serverUrl, skin, className }: Props) {
  const candidates = logoCandidates(serverUrl, skin);
  const key = candidates.join("\n");
  const [failed, setFailed] = useState({ key, count: 0 });
  // Another address or skin starts again from its first candidate.
  const index = failed.key === key ? failed.count : 0;
  const src = index < candidates.length ? candidates[index] : BRAND_LOGO;
  // A fresh element per source: WebKit keeps an image with empty alternative
  // text at 0×0 once it failed, even after its source changes to a good one.
  return (
    <img
      key={src}
      className={className}
      src={src}
      alt=""
      onError={() => {
        // The brand logo is the last resort; a failing one stays in place.
        if (index < candidates.length) setFailed({ key, count: index + 1 });
      }}
    />
  );
}
