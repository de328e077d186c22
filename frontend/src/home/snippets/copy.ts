// The "Copy" buttons of the snippet views: the text goes to the clipboard, and the button says so
// for a moment. A refused write leaves the button as it was.
import { useEffect, useRef, useState } from "react";
import { copyText } from "../../core/clipboard";

export const COPIED_MS = 1800;

/** `copied` is true for COPIED_MS after a copy succeeded; `copy` starts one. */
export function useCopy(): { copied: boolean; copy: (text: string) => void } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = (text: string) => {
    copyText(text).then(
      () => {
        if (timer.current) clearTimeout(timer.current);
        setCopied(true);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  };
  return { copied, copy };
}
