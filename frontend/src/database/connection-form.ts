// The database connection dialog's form: defaults per driver, the checks before saving, and what the
// test and the store actions receive.
import { invoke } from "../core/bridge";
import { useConfigStore, type DbConnectionFields } from "../core/config-store";
import type { ConfigDbConnection } from "../core/config-types";
import { driverOf, type DbDriver } from "./types";

export interface DbForm {
  driver: DbDriver;
  name: string;
  host: string;
  port: string;
  user: string;
  password: string;
  database: string;
  ssl: string;
}

export const DRIVER_CHOICES: [DbDriver, string][] = [
  ["postgres", "PostgreSQL"],
  ["mysql", "MySQL"],
  ["sqlite", "SQLite"],
];

export const SSL_MODES = ["disable", "prefer", "require", "verify-ca", "verify-full"] as const;
const SSL_LABELS: Record<"postgres" | "mysql", string[]> = {
  postgres: ["Disable", "Prefer", "Require", "Verify CA", "Verify Full"],
  mysql: ["Disabled", "Preferred", "Required", "Verify CA", "Verify Identity"],
};

export function sslChoices(driver: DbDriver): [string, string][] {
  const labels = SSL_LABELS[driver === "mysql" ? "mysql" : "postgres"];
  return SSL_MODES.map((v, i) => [v, labels[i]]);
}

const defaultPort = (driver: DbDriver) => (driver === "mysql" ? "3306" : "5432");

export function newDbForm(): DbForm {
  return { driver: "postgres", name: "", host: "", port: "5432", user: "", password: "", database: "", ssl: "prefer" };
}

export function editDbForm(r: ConfigDbConnection): DbForm {
  return {
    driver: driverOf(r.driver),
    name: r.name ?? "",
    host: r.host ?? "",
    port: String(r.port ?? ""),
    user: r.user ?? "",
    password: "",
    database: r.database ?? "",
    ssl: r.ssl || "prefer",
  };
}

/** A new connection takes the chosen driver's port; an edited one keeps its own. */
export function withDriver(form: DbForm, driver: DbDriver, isNew: boolean): DbForm {
  const next = { ...form, driver };
  if (isNew && driver !== "sqlite") next.port = defaultPort(driver);
  return next;
}

export const needsServer = (form: DbForm) => form.driver !== "sqlite";

export function canTest(form: DbForm): boolean {
  return !needsServer(form) || form.host.trim() !== "";
}

export function canSave(form: DbForm): boolean {
  return !needsServer(form) || (form.host.trim() !== "" && form.user.trim() !== "");
}

/** The reasons the form cannot be saved, joined; null when it can. */
export function validateDbForm(form: DbForm): string | null {
  const problems: string[] = [];
  if (!needsServer(form)) {
    if (!form.host.trim()) problems.push("File path is required");
  } else {
    if (!form.host.trim()) problems.push("Host is required");
    if (!form.user.trim()) problems.push("User is required");
  }
  return problems.length ? problems.join(". ") : null;
}

const portNumber = (form: DbForm) => {
  const n = Number.parseInt(form.port, 10);
  return Number.isInteger(n) && n >= 0 && n <= 65535 ? n : Number(defaultPort(form.driver));
};

export const displayName = (form: DbForm) =>
  form.name.trim() || (form.driver === "sqlite" ? "SQLite DB" : form.host.trim());

/**
 * The record fields the store actions receive. An emptied database or SSL field is sent as absent,
 * so an edit clears the old value instead of keeping it.
 */
export function recordFields(form: DbForm): DbConnectionFields {
  return {
    name: displayName(form),
    driver: form.driver,
    host: form.host.trim(),
    port: portNumber(form),
    user: form.user.trim(),
    database: form.database.trim() || undefined,
    ssl: form.ssl || undefined,
  };
}

/** `db_test_connection`'s arguments: the typed password, else the edited record's vault secret. */
export function testArgs(
  form: DbForm,
  editing: ConfigDbConnection | undefined,
  getSecret: (vaultId: string) => string | undefined,
): Record<string, unknown> {
  const stored = editing?.vaultId ? getSecret(editing.vaultId) : undefined;
  return {
    id: "test",
    name: displayName(form),
    driver: form.driver,
    host: form.host.trim(),
    port: portNumber(form),
    user: form.user.trim(),
    database: form.database.trim() || null,
    ssl: form.ssl || null,
    vaultId: null,
    password: form.password || stored || null,
  };
}

/** The dialog's "Test": connects with the form's values once; rejects with the back end's text. */
export async function testDbConnection(form: DbForm, editing: ConfigDbConnection | undefined): Promise<void> {
  await invoke("db_test_connection", testArgs(form, editing, (id) => useConfigStore.getState().getSecret(id)));
}
