import { useState } from "react";
import { errorText } from "./api";

// A form's submission: busy while it runs, and the text of its failure.
export function useSubmission() {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function submit(action: () => Promise<void>) {
    setError(null);
    setBusy(true);
    try {
      await action();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }

  return { error, setError, busy, submit };
}
