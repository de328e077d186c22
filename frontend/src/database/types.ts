// The records the database client exchanges with the back end.

export type DbDriver = "postgres" | "mysql" | "sqlite";

export function driverOf(driver: string | undefined | null): DbDriver {
  return driver === "mysql" || driver === "sqlite" ? driver : "postgres";
}

export interface DbColumnInfo {
  name: string;
  dataType: string;
  nullable: boolean;
  isPrimaryKey: boolean;
  ordinal: number;
  hasDefault: boolean;
  defaultValue: string | null;
  fkTable: string | null;
  fkColumn: string | null;
  fkSchema: string | null;
}

export interface DbResultColumn {
  name: string;
  dataType: string;
}

export type DbRow = Record<string, unknown>;

export interface DbQueryResult {
  columns: DbResultColumn[];
  rows: DbRow[];
  totalCount: number | null;
  executionTimeMs: number;
  executedSql: string;
}

export interface DbDatabaseInfo {
  name: string;
}

export interface DbSchemaInfo {
  name: string;
}

export interface DbObjectInfo {
  name: string;
  schema: string;
  objectType: string;
}

export interface DbConnectionMeta {
  id: string;
  name: string;
  driver: string;
  host: string;
  port: number;
  user: string;
  database: string | null;
  connected: boolean;
}
