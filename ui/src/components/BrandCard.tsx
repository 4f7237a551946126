import type { ReactNode, Ref } from "react";
import { BrandLogo } from "./BrandLogo";

interface Props {
  serverUrl: string;
  skin?: string | null;
  children: ReactNode;
  // The heading, for a screen that gives it the focus on arrival.
  headingRef?: Ref<HTMLHeadingElement>;
}

// The centred card of the screens met before the dashboard: the platform's logo, the name, then the form.
export function BrandCard({ serverUrl, skin, children, headingRef }: Props) {
  return (
    <main className="app app--centered">
      <div className="card setup-card">
        {/* The frame keeps the logo's room while a candidate loads or fails: WebKit draws a failed
            image with empty alternative text at 0×0, and the centred card would jump. */}
        <span className="brand-logo-frame">
          <BrandLogo className="brand-logo" serverUrl={serverUrl} skin={skin} />
        </span>
        <h1 className="brand" ref={headingRef} tabIndex={headingRef ? -1 : undefined}>
          Velmora Desktop
        </h1>
        {children}
      </div>
    </main>
  );
}
