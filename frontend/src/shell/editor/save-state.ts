// The state an editor's header shows while it saves: the "Saving…" flag and the last error text.
import { useState } from "react";
import { errorText } from "../../core/window";

export function useSaveState() {
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  /** Runs `work` as the save; its failure becomes the error text, or goes to the caller with `rethrow`. */
  const runSave = async (work: () => Promise<void>, rethrow = false): Promise<void> => {
    setSaving(true);
    setSaveError(null);
    try {
      await work();
    } catch (e) {
      if (rethrow) throw e;
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return { saving, saveError, runSave };
}
