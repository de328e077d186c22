// The SSH prompts over a terminal: which of them takes the keyboard, what Enter may do on the
// host-key prompt, and the fingerprint in the form ssh-keygen prints.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConnectionInput } from "../core/config-types";
import { opensshFingerprint, SshOverlays, type FingerprintEvent } from "./SshOverlays";

let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const connection: ConnectionInput = { host: "box", port: 22, user: "me", securityType: "password" };
const key = (isChanged: boolean): FingerprintEvent => ({
  host: "box",
  port: 22,
  fingerprint: "3ZlxGN28inBKAiRjKX82qMGUXOrSn/OIyltUOkGNvUA=",
  isChanged,
});

async function mount(props: { focused: boolean; status?: "connecting" | "ready" | "error"; fingerprint?: FingerprintEvent | null }) {
  const onTrust = vi.fn();
  document.body.innerHTML = '<button id="terminal">terminal</button><div id="root"></div>';
  // The terminal under the overlay had the keyboard.
  document.getElementById("terminal")!.focus();
  root = createRoot(document.getElementById("root")!);
  await act(async () =>
    root!.render(
      <SshOverlays
        focused={props.focused}
        connection={connection}
        status={props.status ?? "connecting"}
        error={null}
        runtimePassword={undefined}
        remember={false}
        onRemember={() => undefined}
        fingerprint={props.fingerprint ?? null}
        onTrust={onTrust}
        onReject={() => undefined}
        onPassword={() => undefined}
        onRetry={() => undefined}
      />,
    ),
  );
  // The overlay takes the keyboard on the next frame.
  await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
  return { onTrust };
}

const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text)!;
const enter = (el: Element) => {
  const e = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
  el.dispatchEvent(e);
  return e;
};

describe("ssh overlays", () => {
  it.each([
    ["3ZlxGN28inBKAiRjKX82qMGUXOrSn/OIyltUOkGNvUA=", "SHA256:3ZlxGN28inBKAiRjKX82qMGUXOrSn/OIyltUOkGNvUA"],
    ["YWJjZA==", "SHA256:YWJjZA"],
    ["YWJj", "SHA256:YWJj"],
  ])("%s is shown as ssh-keygen -l prints it: %s", (stored, shown) => {
    expect(opensshFingerprint(stored)).toBe(shown);
  });

  it("the host-key prompt takes the keyboard and shows both forms; the value itself is unchanged", async () => {
    await mount({ focused: true, fingerprint: key(false) });
    const prompt = document.querySelector('[data-testid="host-key-prompt"]')!;
    expect(document.activeElement).toBe(prompt);
    expect(document.querySelector('[data-testid="fingerprint"]')!.textContent).toBe(key(false).fingerprint);
    expect(document.querySelector('[data-testid="fingerprint-openssh"]')!.textContent).toBe(opensshFingerprint(key(false).fingerprint));
  });

  it("Enter never trusts a changed key; a first-seen key's button keeps its Enter", async () => {
    await mount({ focused: true, fingerprint: key(true) });
    expect(enter(button("Trust New Key & Connect")).defaultPrevented).toBe(true);
    act(() => root!.unmount());
    root = null;
    await mount({ focused: true, fingerprint: key(false) });
    expect(enter(button("Trust & Connect")).defaultPrevented).toBe(false);
  });

  it("the password prompt's field takes the keyboard, but not from a view that does not have it", async () => {
    await mount({ focused: true });
    expect(document.activeElement?.getAttribute("placeholder")).toBe("SSH password");
    act(() => root!.unmount());
    root = null;
    await mount({ focused: false, fingerprint: key(false) });
    expect(document.activeElement?.id).toBe("terminal");
  });
});
