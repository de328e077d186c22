import { afterEach, describe, expect, it, vi } from "vitest";
import { act, createElement } from "react";
import { installMockBridge } from "../../core/bridge";
import { resetConfigQueue, useConfigStore } from "../../core/config-store";
import { emptyConfig, type ConfigConnection, type VaultEntry, type ZorvynConfig } from "../../core/config-types";
import { ContextMenuHost } from "../../shell/components/ContextMenu";
import { byText, click, flush, mount, rightClick, typeInto, unmount } from "../test-dom";
import { editorInitial, entryKind, filterEntries, keyMaterialText, linkedConnection, linkedTarget, parseKeyMaterial, statusBanner } from "./keychain";
import { KeychainView } from "./KeychainView";

// Mounted views on a loaded machine (CI has two cores) take longer than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

const conn = (id: string, securityType: string, vaultId: string, extra: Partial<ConfigConnection> = {}): ConfigConnection => ({
  id,
  name: id,
  host: `${id}.example`,
  port: 22,
  user: "zt",
  securityType,
  vaultId,
  ...extra,
});
const material = keyMaterialText({ privateKey: "PRIV", publicKey: "ssh-ed25519 AAAA k", certificate: "" });

describe("entries", () => {
  it.each([
    [material, true],
    ['{"privateKey":"x"}', false],
    ['{"privateKey":"x","publicKey":7}', false],
    ["[1,2]", false],
    ["hunter2", false],
    ["-----BEGIN OPENSSH PRIVATE KEY-----\n...", false],
  ])("%j is key material: %s", (secret, isMaterial) => {
    expect(parseKeyMaterial(secret) !== null).toBe(isMaterial);
  });

  it("writes keys in order and the certificate only when there is one", () => {
    expect(material).toBe('{"privateKey":"PRIV","publicKey":"ssh-ed25519 AAAA k"}');
    expect(keyMaterialText({ privateKey: "p", publicKey: "q", certificate: "c" })).toBe('{"privateKey":"p","publicKey":"q","certificate":"c"}');
    expect(parseKeyMaterial('{"privateKey":"p","publicKey":"q","certificate":5}')).toEqual({ privateKey: "p", publicKey: "q", certificate: "" });
  });

  it.each([
    [material, undefined, "SSH Key"],
    [material, "password", "SSH Key"],
    ['{"privateKey":"x"}', "password", "Password"],
    ['{"privateKey":"x"}', undefined, "Secret"],
    ["hunter2", "key", "SSH Key"],
    ["hunter2", "password", "Password"],
  ])("%j linked by %s is shown as %s", (secret, security, kind) => {
    const entry = { id: "e", name: "n", secret };
    expect(entryKind(entry, security ? conn("c", security, "e") : undefined)).toBe(kind);
  });

  // What the card says an entry belongs to: never "root@:22" for a connection that keeps its place elsewhere.
  it.each([
    ["ssh", conn("c", "password", "e", { user: "root", host: "box", port: 2222 }), "Password", "root@box:2222"],
    ["ftp", conn("c", "password", "e", { host: "", user: "root", connectionType: "ftp", ftpHost: "files.lan", ftpPort: 21, ftpUser: "up" }), "Password", "ftp://up@files.lan:21"],
    ["anonymous ftp", conn("c", "password", "e", { host: "", connectionType: "ftp", ftpHost: "files.lan", ftpPort: 2121 }), "Password", "ftp://anonymous@files.lan:2121"],
    ["s3", conn("c", "password", "e", { host: "", user: "root", connectionType: "s3", s3Endpoint: "http://127.0.0.1:4568", s3Bucket: "logs", s3AccessKey: "AKIA1" }), "S3 Secret Key", "AKIA1 · http://127.0.0.1:4568 · s3://logs"],
    ["s3 without a bucket", conn("c", "password", "e", { host: "", connectionType: "s3", s3Endpoint: "https://s3.example" }), "S3 Secret Key", "https://s3.example"],
  ])("a %s secret is labelled and placed as its connection", (_, c, kind, target) => {
    expect(entryKind({ id: "e", name: "n", secret: "s3cr3t" }, c)).toBe(kind);
    expect(linkedTarget(c)).toBe(target);
  });

  it("the linked connection is the last one using the entry; search covers names and secrets", () => {
    const list = [conn("a", "password", "e"), conn("b", "key", "x"), conn("c", "key", "e")];
    expect(linkedConnection(list, "e")?.id).toBe("c");
    expect(linkedConnection(list, "none")).toBeUndefined();
    const entries: VaultEntry[] = [
      { id: "1", name: "Prod DB", secret: "correct-Horse" },
      { id: "2", name: "deploy key", secret: material },
    ];
    expect(filterEntries(entries, "HORSE").map((e) => e.id)).toEqual(["1"]);
    expect(filterEntries(entries, "ssh-ed25519").map((e) => e.id)).toEqual(["2"]);
    expect(filterEntries(entries, "").map((e) => e.id)).toEqual(["1", "2"]);
    expect(editorInitial({ id: "3", name: "raw", secret: "BARE KEY" })).toEqual({ name: "raw", privateKey: "BARE KEY", publicKey: "", certificate: "" });
  });

  it.each([
    ["locked", 0, "Vault is locked — unlock to view credentials"],
    ["default_password", 3, "Default vault password in use — set a personal password in Settings"],
    ["unlocked", 1, "Vault unlocked · 1 encrypted entry"],
    ["unlocked", 2, "Vault unlocked · 2 encrypted entries"],
  ] as const)("%s with %d entries: %s", (status, n, text) => {
    expect(statusBanner(status, n)?.text).toBe(text);
  });
});

describe("the view", () => {
  const initial = useConfigStore.getState();
  afterEach(() => {
    unmount();
    useConfigStore.setState(initial, true);
    resetConfigQueue();
  });

  async function start(entries: VaultEntry[], connections: ConfigConnection[], status: "unlocked" | "default_password" = "unlocked") {
    resetConfigQueue();
    const config: ZorvynConfig = { ...emptyConfig(), connections };
    useConfigStore.setState({ ...initial, config, vaultEntries: entries, vaultStatus: status, isLoaded: true }, true);
    const sealed: VaultEntry[][] = [];
    const bridge = installMockBridge({
      vault_set_entries: (a) => {
        sealed.push(a.entries as VaultEntry[]);
        return a.config;
      },
      config_save: () => null,
      ssh_generate_keypair: () => ({ publicKey: "ssh-ed25519 GEN", privateKey: "GENPRIV" }),
      ssh_derive_public_key: (a) => {
        if (a.privateKey === "bad") throw "invalid private key: unsupported format";
        return `ssh-ed25519 DERIVED ${a.passphrase === null ? "nopass" : "pass"}`;
      },
    });
    await mount(createElement("div", null, createElement(KeychainView), createElement(ContextMenuHost)));
    return { bridge, sealed };
  }

  const card = (name: string) => document.querySelector(`[data-vault-entry][aria-label="${name}"]`)!;

  it("a card is a tab stop: Enter edits it, Shift+F10 opens its menu", async () => {
    await start([{ id: "e1", name: "deploy", secret: material }], []);
    const el = card("deploy") as HTMLElement;
    expect(el.tabIndex).toBe(0);
    el.focus();
    const key = (k: string, shiftKey = false) =>
      act(async () => void el.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true, cancelable: true })));
    await key("Enter");
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe("Edit Key");
    await click(byText("Cancel", '[role="dialog"] button'));
    await key("F10", true);
    expect([...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent)).toEqual(["Edit", "Delete"]);
  });

  it("deletes an entry only after the confirmation, and the connection keeps its vaultId", async () => {
    const { sealed } = await start([{ id: "e1", name: "prod password", secret: "pw" }], [conn("box", "password", "e1")]);
    expect(document.body.textContent).toContain("Vault unlocked · 1 encrypted entry");
    await rightClick(card("prod password"));
    await click(byText("Delete", '[role="menuitem"], button'));
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain("This will permanently remove prod password.");
    expect(sealed).toEqual([]);
    await click(byText("Cancel"));
    expect(useConfigStore.getState().vaultEntries).toHaveLength(1);

    await rightClick(card("prod password"));
    await click(byText("Delete", '[role="menuitem"], button'));
    await click(byText("Delete", '[role="dialog"] button'));
    await vi.waitFor(() => expect(useConfigStore.getState().vaultEntries).toEqual([]));
    expect(sealed).toEqual([[]]);
    expect(useConfigStore.getState().config.connections[0].vaultId).toBe("e1");
  });

  it("with the default password the cards stay hidden, and Generate still adds an entry and asks for a password", async () => {
    await start([{ id: "e1", name: "k", secret: "pw" }], [], "default_password");
    expect(document.body.textContent).toContain("Vault is Locked");
    expect(card("k")).toBeNull();
    await click(byText("Generate key"));
    await typeInto(document.querySelector('input[placeholder="My new key"]')!, "  laptop  ");
    await click(byText("Generate"));
    await vi.waitFor(() => expect(useConfigStore.getState().vaultEntries).toHaveLength(2));
    const added = useConfigStore.getState().vaultEntries[1];
    expect(added.name).toBe("laptop");
    expect(JSON.parse(added.secret)).toEqual({ privateKey: "GENPRIV", publicKey: "ssh-ed25519 GEN" });
    expect(useConfigStore.getState().showSetPasswordDialog).toBe(true);
  });

  it("Import opens a private key file in the key editor and saves it as a new entry", async () => {
    await start([], []);
    const input = document.querySelector('[data-testid="import-key-file"]') as HTMLInputElement;
    let picked = false;
    input.addEventListener("click", () => (picked = true));
    await click(byText("Import"));
    expect(picked).toBe(true);
    const file = new File(["-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n"], "id_ed25519.pem");
    Object.defineProperty(input, "files", { value: [file] });
    await act(async () => {
      input.dispatchEvent(new Event("change", { bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
    });
    await flush();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Import Key");
    expect((dialog.querySelector('input[placeholder="My key"]') as HTMLInputElement).value).toBe("id_ed25519");
    expect((dialog.querySelector('textarea[aria-label="Private Key"]') as HTMLTextAreaElement).value).toContain("BEGIN OPENSSH PRIVATE KEY");
    await click(document.querySelector('button[aria-label="Derive from private key"]')!);
    await flush();
    await click(byText("Save", '[role="dialog"] button'));
    await vi.waitFor(() => expect(useConfigStore.getState().vaultEntries).toHaveLength(1));
    const [entry] = useConfigStore.getState().vaultEntries;
    expect(entry.name).toBe("id_ed25519");
    expect(parseKeyMaterial(entry.secret)).toMatchObject({ publicKey: "ssh-ed25519 DERIVED nopass" });
    expect(parseKeyMaterial(entry.secret)?.privateKey).toContain("BEGIN OPENSSH PRIVATE KEY");
  });

  it("edits key material, derives the public key, and renaming a key a connection uses renames the connection", async () => {
    const { bridge } = await start(
      [
        { id: "k1", name: "deploy", secret: material },
        { id: "k2", name: "used", secret: "BARE" },
      ],
      [conn("srv", "key", "k2")],
    );
    await rightClick(card("deploy"));
    await click(byText("Edit", '[role="menuitem"], button'));
    expect(document.querySelector('[role="dialog"]')!.getAttribute("aria-label")).toBe("Edit Key");
    const priv = document.querySelector('textarea[aria-label="Private Key"]')!;
    await typeInto(priv, "bad");
    await click(document.querySelector('button[aria-label="Derive from private key"]')!);
    await flush();
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain("invalid private key: unsupported format");
    await typeInto(priv, "NEWPRIV");
    await click(document.querySelector('button[aria-label="Derive from private key"]')!);
    await flush();
    expect((document.querySelector('textarea[aria-label="Public Key"]') as HTMLTextAreaElement).value).toBe("ssh-ed25519 DERIVED nopass");
    await typeInto(document.querySelector('textarea[aria-label="Certificate"]')!, "CERT");
    await click(byText("Save", '[role="dialog"] button'));
    await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
    expect(JSON.parse(useConfigStore.getState().vaultEntries[0].secret)).toEqual({
      privateKey: "NEWPRIV",
      publicKey: "ssh-ed25519 DERIVED nopass",
      certificate: "CERT",
    });

    await rightClick(card("used"));
    await click(byText("Edit", '[role="menuitem"], button'));
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Edit SSH Key");
    expect(dialog.querySelector('textarea[aria-label="Certificate"]')).toBeNull();
    expect((dialog.querySelector('textarea[aria-label="Public Key"]') as HTMLTextAreaElement).readOnly).toBe(true);
    await typeInto(dialog.querySelector('input[placeholder="My key"]')!, "renamed");
    await click(byText("Save", '[role="dialog"] button'));
    await vi.waitFor(() => expect(useConfigStore.getState().config.connections[0].name).toBe("renamed"));
    // The key text did not change, so the entry keeps its secret; it takes the new name too.
    await vi.waitFor(() => expect(useConfigStore.getState().vaultEntries[1]).toEqual({ id: "k2", name: "renamed", secret: "BARE" }));
    expect(bridge.calls.filter((c) => c.cmd === "ssh_derive_public_key").map((c) => c.args.passphrase)).toEqual([null, null]);
  });
});
