// Which syntax mode a file gets, from its name, its extension or the start of its text. The modes
// themselves are in language-modes.ts, which loads with the editor.

export type LanguageId =
  | "js"
  | "jsx"
  | "ts"
  | "tsx"
  | "html"
  | "css"
  | "scss"
  | "json"
  | "yaml"
  | "markdown"
  | "php"
  | "bash"
  | "env"
  | "plain";

const BY_NAME: Record<string, LanguageId> = {
  ".bashrc": "bash",
  ".bash_profile": "bash",
  ".zshrc": "bash",
  ".zshenv": "bash",
  ".zprofile": "bash",
  ".profile": "bash",
  dockerfile: "bash",
  makefile: "bash",
  ".env": "env",
  ".env.local": "env",
  ".env.example": "env",
};

const BY_EXTENSION: Record<string, LanguageId> = {
  js: "js",
  mjs: "js",
  cjs: "js",
  jsx: "jsx",
  ts: "ts",
  mts: "ts",
  cts: "ts",
  tsx: "tsx",
  html: "html",
  htm: "html",
  xhtml: "html",
  css: "css",
  scss: "scss",
  sass: "scss",
  less: "scss",
  json: "json",
  jsonc: "json",
  yaml: "yaml",
  yml: "yaml",
  md: "markdown",
  mdx: "markdown",
  markdown: "markdown",
  php: "php",
  phtml: "php",
  sh: "bash",
  bash: "bash",
  zsh: "bash",
  ksh: "bash",
  fish: "bash",
};

/** The last part of a path split on "/" or "\". */
export const baseName = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** Text after the last dot of the name, lower-cased; "" for none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function detectLanguage(filePath: string, content: string | null | undefined): LanguageId {
  const name = baseName(filePath).toLowerCase();
  const byName = BY_NAME[name];
  if (byName) return byName;
  const byExt = BY_EXTENSION[extensionOf(name)];
  if (byExt) return byExt;
  const head = (content ?? "").slice(0, 100).trimStart();
  if (head.startsWith("<?php")) return "php";
  if (/^#!.*\b(?:bash|sh|zsh|fish)\b/.test(head.split(/\r?\n/, 1)[0])) return "bash";
  if (/^<!DOCTYPE html/i.test(head) || /^<html/i.test(head)) return "html";
  if (head.startsWith("{") || head.startsWith("[")) return "json";
  if (/^---\r?\n/.test(head)) return "yaml";
  if (/^[A-Z0-9_]+=/.test(head)) return "env";
  return "plain";
}

/** The mode's label in the editor header ("" for plain text). */
export const languageLabel = (id: LanguageId) => (id === "plain" ? "" : id.toUpperCase());
