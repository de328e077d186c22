// Links this installation to an account on the web console. The page talks HTTPS to the console
// itself; the back end only keeps the device token in its file.
import { create } from "zustand";
import { invoke } from "../../core/bridge";
import { useConfigStore } from "../../core/config-store";
import { errorText, openExternalUrl } from "../../core/window";

export interface AccountInfo {
  userId: string;
  email: string;
  username: string;
  fullName: string;
  plan: string | null;
  linkedAt: string;
}

export type AccountStatus = "unlinked" | "verifying" | "linked" | "error";

export const ACCOUNT_REFRESH_MS = 1_800_000;
/** Used when the back end cannot say; the same address the build gives the back end. */
export const BUILTIN_CONSOLE_URL = "https://console.example.com";

type Fetch = (url: string, init?: RequestInit) => Promise<Response>;
let fetchImpl: Fetch = (url, init) => globalThis.fetch(url, init);
/** Lets tests answer for the console. */
export function setConsoleFetch(f: Fetch | null): void {
  fetchImpl = f ?? ((url, init) => globalThis.fetch(url, init));
}

let consoleUrl: Promise<string> | null = null;
export function resetConsoleUrl(): void {
  consoleUrl = null;
}

/** https only; plain http only to this machine (a local console). A token must not travel in the clear. */
export function consoleAllowed(url: string): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (u.username || u.password) return false;
  if (u.protocol === "https:") return true;
  return u.protocol === "http:" && ["localhost", "127.0.0.1", "[::1]"].includes(u.hostname);
}

/** The console's address, asked once and kept for the page's life. */
export function consoleBase(): Promise<string> {
  consoleUrl ??= invoke<string>("account_console_url")
    .then((u) => (typeof u === "string" && consoleAllowed(u) ? u : BUILTIN_CONSOLE_URL))
    .catch(() => BUILTIN_CONSOLE_URL)
    .then((u) => u.replace(/\/+$/, ""));
  return consoleUrl;
}

interface ConsoleUser {
  id: string;
  email: string;
  username?: string | null;
  fullName?: string | null;
  plan?: string | null;
}

interface AccountState {
  status: AccountStatus;
  account: AccountInfo | null;
  error: string | null;
  init(): void;
  openLinkFlow(): Promise<void>;
  submitCode(code: string): Promise<void>;
  refresh(): Promise<void>;
  unlink(): Promise<void>;
}

let timer: ReturnType<typeof setInterval> | null = null;

const storedAccount = () => (useConfigStore.getState().config.account as AccountInfo | undefined) ?? null;

async function readJson(res: Response): Promise<Record<string, unknown>> {
  try {
    const v = await res.json();
    return v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const useAccountStore = create<AccountState>()((set, get) => ({
  status: "unlinked",
  account: null,
  error: null,

  init: () => {
    const account = storedAccount();
    if (account) {
      set({ status: "linked", account, error: null });
      void get().refresh();
    }
    if (timer) clearInterval(timer);
    timer = setInterval(() => {
      if (get().status === "linked") void get().refresh();
    }, ACCOUNT_REFRESH_MS);
  },

  openLinkFlow: async () => {
    const base = await consoleBase();
    await openExternalUrl(`${base}/link-device`).catch((e) => console.error("[account] open link page failed", e));
    set({ status: "verifying", error: null });
  },

  submitCode: async (code) => {
    set({ status: "verifying", error: null });
    try {
      const base = await consoleBase();
      const res = await fetchImpl(`${base}/api/auth/verify-device-code`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ code }),
      });
      const body = await readJson(res);
      if (!res.ok) throw new Error(typeof body.error === "string" && body.error ? body.error : "Invalid code");
      const user = body.user as ConsoleUser | undefined;
      if (typeof body.token !== "string" || !user || typeof user !== "object") throw new Error("Failed to verify code");
      const account: AccountInfo = {
        userId: String(user.id),
        email: String(user.email ?? ""),
        username: user.username ?? "",
        fullName: String(user.fullName ?? ""),
        plan: user.plan ?? null,
        linkedAt: new Date().toISOString(),
      };
      await invoke("account_write_token", { token: body.token });
      await useConfigStore.getState().updateAccountInfo(account);
      set({ status: "linked", account, error: null });
    } catch (e) {
      set({ status: "error", error: errorText(e) || "Failed to verify code" });
    }
  },

  refresh: async () => {
    let token: string | null;
    try {
      token = await invoke<string | null>("account_read_token");
    } catch {
      return;
    }
    if (!token) {
      set({ status: "unlinked", account: null });
      return;
    }
    let res: Response;
    let body: Record<string, unknown>;
    try {
      const base = await consoleBase();
      res = await fetchImpl(`${base}/api/auth/me`, { headers: { Authorization: `Bearer ${token}` } });
      if (res.status === 401) return get().unlink();
      if (!res.ok) return;
      body = await res.json();
    } catch {
      return; // unreachable console or an unreadable answer: nothing changes
    }
    const user = body?.user as ConsoleUser | undefined;
    if (!user || typeof user !== "object") return;
    const stored = storedAccount() ?? get().account;
    const account: AccountInfo = {
      userId: String(user.id),
      email: String(user.email ?? ""),
      username: user.username ?? stored?.username ?? "",
      fullName: user.fullName ?? stored?.fullName ?? "",
      plan: user.plan ?? stored?.plan ?? null,
      linkedAt: stored?.linkedAt ?? new Date().toISOString(),
    };
    if (JSON.stringify(account) !== JSON.stringify(storedAccount()))
      await useConfigStore
        .getState()
        .updateAccountInfo(account)
        .catch((e) => console.error("[account] saving details failed", e));
    set({ status: "linked", account, error: null });
  },

  unlink: async () => {
    await invoke("account_delete_token").catch(() => undefined);
    await useConfigStore
      .getState()
      .updateAccountInfo(undefined)
      .catch((e) => console.error("[account] clearing details failed", e));
    set({ status: "unlinked", account: null, error: null });
  },
}));

/** Stops the refresh timer (tests). */
export function stopAccountTimer(): void {
  if (timer) clearInterval(timer);
  timer = null;
}
