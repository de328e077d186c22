import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge } from "../../core/bridge";
import { resetConfigQueue, useConfigStore } from "../../core/config-store";
import { emptyConfig, type ZorvynConfig } from "../../core/config-types";
import { formatYaml, importMessage, readTabbyConfig } from "./raw-config";
import { useRawConfig } from "./raw-config-store";
import RawConfigPage from "./RawConfigPage";
import { applyTheme } from "../../theme/apply-theme";
import { BUILT_IN_THEMES } from "../../theme/builtin-themes";

// Mounted views on a loaded machine (CI has two cores) take longer than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

const initialConfig = useConfigStore.getState();

describe("Format", () => {
  it("drops comments and re-indents, keeping every scalar's text and the key order", () => {
    const r = formatYaml("# head\nversion: 2   # v\nz: 0123\ny: 12345678901234567890\ne: \"\"\ngroups:\n- id: g1\n  name: Team\n");
    expect(r).toEqual({ ok: true, value: 'version: 2\nz: 0123\ny: 12345678901234567890\ne: ""\ngroups:\n  - id: g1\n    name: Team\n' });
  });

  it("a syntax error fails and names the problem", () => {
    const r = formatYaml("a: [1,\n b: 2");
    expect(r.ok).toBe(false);
    expect(!r.ok && r.error).toMatch(/line 2/);
    expect(formatYaml("a: 1\na: 2")).toMatchObject({ ok: false, error: expect.stringMatching(/unique/) });
  });
});

const TABBY = `
groups:
  - id: g-work
    name: Work
  - name: no id
  - id: g-home
    name: Home
profiles:
  - type: ssh
    name: "  Build box  "
    group: g-work
    options: { host: build.example, port: 2222, user: " ci ", auth: keyfile, privateKeyPath: /home/me/.ssh/id_ed25519 }
  - type: ssh
    options: { host: bare.example }
  - type: ssh
    name: pw
    options: { host: pw.example, auth: password, privateKeyPath: /ignored, port: "99999" }
  - type: local
    name: shell
    options: { command: bash }
  - type: ssh
    name: no host
    options: { user: x }
`;

describe("Tabby import", () => {
  it("maps groups with id and name and SSH profiles with a host; no secret is taken", () => {
    const r = readTabbyConfig(TABBY);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.value.groups).toEqual([
      { id: "g-work", name: "Work" },
      { id: "g-home", name: "Home" },
    ]);
    const strip = r.value.connections.map(({ id, ...rest }) => {
      expect(id).toBeTruthy();
      return rest;
    });
    expect(strip).toEqual([
      { name: "Build box", host: "build.example", port: 2222, user: "ci", securityType: "key", groupId: "g-work", keyPath: "/home/me/.ssh/id_ed25519" },
      { name: "bare.example", host: "bare.example", port: 22, user: "root", securityType: "password" },
      { name: "pw", host: "pw.example", port: 22, user: "root", securityType: "password" },
    ]);
  });

  it.each([
    ["profiles:\n  - type: local\n    options: { command: bash }\n", "No SSH connections or groups found in the file."],
    ["just text", "No SSH connections or groups found in the file."],
    ["a: [1,\n b", /^Failed to parse file: /],
  ])("%j says %s", (source, message) => {
    const r = readTabbyConfig(source);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(message);
  });

  it.each([
    [{ importedConnections: 1, importedGroups: 0, skippedConnections: 1, skippedGroups: 0 }, "Imported 1 connection · 1 skipped (already exist)."],
    [{ importedConnections: 3, importedGroups: 2, skippedConnections: 0, skippedGroups: 0 }, "Imported 3 connections and 2 groups."],
    [{ importedConnections: 0, importedGroups: 1, skippedConnections: 0, skippedGroups: 2 }, "Imported 1 group · 2 skipped (already exist)."],
    [{ importedConnections: 0, importedGroups: 0, skippedConnections: 2, skippedGroups: 1 }, "Nothing new to import · 3 skipped (already exist)."],
    [{ importedConnections: 0, importedGroups: 0, skippedConnections: 0, skippedGroups: 0 }, "Nothing new to import."],
  ])("%j → %s", (counts, text) => {
    expect(importMessage(counts)).toBe(text);
  });
});

describe("the editor's store on the bridge", () => {
  let file: string;
  let saved: ZorvynConfig[];
  beforeEach(() => {
    resetConfigQueue();
    file = "version: 2\ngroups: []\nconnections: []\n";
    saved = [];
    const existing = { ...emptyConfig(), connections: [{ id: "c0", name: "old", host: "bare.example", port: 22, user: "root", securityType: "password" }] };
    useConfigStore.setState({ ...initialConfig, config: existing, isLoaded: true, vaultStatus: "unlocked" }, true);
    useRawConfig.getState().reset();
    installMockBridge({
      config_read_raw: () => file,
      // The back end's check: text it cannot load is refused with the parser's message.
      config_save_raw: (a) => {
        if (String(a.raw).startsWith("version: [")) throw "YAML parse error: did not find expected node content at line 2 column 1";
        file = String(a.raw);
        return null;
      },
      config_load_with_first_run_flag: () => ({ config: emptyConfig(), isFirstRun: false }),
      theme_list_custom: () => [],
      config_save: (a) => {
        saved.push(a.config as ZorvynConfig);
        return null;
      },
    });
  });

  it("a refused save keeps the text, the dirty flag and the file, and shows the back end's text", async () => {
    const s = useRawConfig.getState();
    await s.load();
    s.edited("version: [\n");
    await useRawConfig.getState().save();
    const after = useRawConfig.getState();
    expect(after.status).toEqual({ ok: false, text: "YAML parse error: did not find expected node content at line 2 column 1" });
    expect(after.dirty).toBe(true);
    expect(after.text).toBe("version: [\n");
    expect(file).toBe("version: 2\ngroups: []\nconnections: []\n");
  });

  it("an accepted save writes the text, reloads and reports success", async () => {
    await useRawConfig.getState().load();
    const edited = "version: 2\ngroups:\n  - id: g\n    name: G\nconnections: []\n";
    useRawConfig.getState().edited(edited);
    await useRawConfig.getState().save();
    expect(file).toBe(edited);
    expect(useRawConfig.getState()).toMatchObject({ dirty: false, saving: false, text: edited, status: { ok: true, text: "Config saved successfully." } });
  });

  it("Format of a text with comments sets the dirty flag; of an empty text does nothing", async () => {
    useRawConfig.getState().edited("a: 1 # c\n");
    useRawConfig.setState({ dirty: false });
    useRawConfig.getState().format();
    expect(useRawConfig.getState()).toMatchObject({ text: "a: 1\n", dirty: true });
    useRawConfig.setState({ text: "  \n", dirty: false });
    useRawConfig.getState().format();
    expect(useRawConfig.getState()).toMatchObject({ text: "  \n", dirty: false });
  });

  it("importing skips a profile that matches a saved connection and saves the rest", async () => {
    await useRawConfig.getState().importTabby("profiles:\n  - type: ssh\n    options: { host: new.example }\n  - type: ssh\n    options: { host: bare.example }\n");
    expect(useRawConfig.getState().importResult).toEqual({ ok: true, text: "Imported 1 connection · 1 skipped (already exist)." });
    expect(saved.at(-1)!.connections.map((c) => c.host)).toEqual(["bare.example", "new.example"]);
  });
});

describe("the page", () => {
  it("the editor's YAML colours follow the theme applied while it is open", () => {
    installMockBridge({});
    const [dark, light] = BUILT_IN_THEMES;
    applyTheme(dark);
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    act(() => root.render(createElement(RawConfigPage)));
    const colored = () => host.querySelector<HTMLElement>('[data-testid="raw-editor"]')!.style.getPropertyValue("--color-syntax-property") !== "";
    expect(colored()).toBe(true);
    act(() => applyTheme(light));
    expect(colored()).toBe(false);
    act(() => applyTheme(dark));
    expect(colored()).toBe(true);
    act(() => root.unmount());
    host.remove();
  });
});
