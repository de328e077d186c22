// Which syntax mode a file gets, from its name, its extension or the start of its text; every editor
// of the page asks here. The modes themselves are in language-modes.ts, which loads with the editor.
import { baseName, extensionOf } from "../../core/paths";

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
  ".bash_aliases": "bash",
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

// SCSS and LESS both nest rules and allow // comments, which the plain CSS mode marks as errors.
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
  env: "env",
};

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
  if (/^---[ \t]*\r?\n/.test(head)) return "yaml";
  // A variable name cannot start with a digit.
  if (/^[A-Z_][A-Z0-9_]*=/.test(head)) return "env";
  return "plain";
}

/** The mode's label in the editor header ("" for plain text). */
export const languageLabel = (id: LanguageId) => (id === "plain" ? "" : id.toUpperCase());
