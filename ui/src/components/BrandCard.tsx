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
        <BrandLogo className="brand-logo" serverUrl={serverUrl} skin={skin} />
        <h1 className="brand" ref={headingRef} tabIndex={headingRef ? -1 : undefined}>
          Velmora Desktop
        </h1>
        {children}
      </div>
    </main>
  );
}
