// Which highlighting the text editor dialog uses: special file names, then the extension, then the
// first characters of the text.

export type EditorLanguage =
  | "javascript"
  | "jsx"
  | "typescript"
  | "tsx"
  | "html"
  | "css"
  | "json"
  | "yaml"
  | "markdown"
  | "php"
  | "shell"
  | "env"
  | "plaintext";

const SPECIAL_NAMES: Record<string, EditorLanguage> = {
  ".bashrc": "shell",
  ".bash_profile": "shell",
  ".bash_aliases": "shell",
  ".zshrc": "shell",
  ".zshenv": "shell",
  ".zprofile": "shell",
  ".profile": "shell",
  dockerfile: "shell",
  ".env": "env",
};

const EXTENSIONS: Record<string, EditorLanguage> = {
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "jsx",
  ts: "typescript",
  mts: "typescript",
  cts: "typescript",
  tsx: "tsx",
  html: "html",
  htm: "html",
  xhtml: "html",
  css: "css",
  scss: "css",
  less: "css",
  json: "json",
  jsonc: "json",
  yaml: "yaml",
  yml: "yaml",
  md: "markdown",
  mdx: "markdown",
  markdown: "markdown",
  php: "php",
  phtml: "php",
  sh: "shell",
  bash: "shell",
  zsh: "shell",
  ksh: "shell",
  env: "env",
};

const SHEBANGS = ["#!/bin/sh", "#!/bin/bash", "#!/usr/bin/env bash", "#!/usr/bin/env sh", "#!/usr/bin/zsh", "#!/usr/bin/env zsh"];

export function detectLanguage(fileName: string, content: string): EditorLanguage {
  const name = (fileName.split("/").pop() ?? fileName).toLowerCase();
  const special = SPECIAL_NAMES[name];
  if (special) return special;
  const dot = name.lastIndexOf(".");
  if (dot >= 0) {
    const byExt = EXTENSIONS[name.slice(dot + 1)];
    if (byExt) return byExt;
  }
  const head = content.slice(0, 100).trimStart();
  if (head.startsWith("<?php")) return "php";
  if (SHEBANGS.some((s) => head.startsWith(s))) return "shell";
  if (head.startsWith("<!DOCTYPE html") || head.startsWith("<!doctype html") || head.startsWith("<html")) return "html";
  if (head.startsWith("{") || head.startsWith("[")) return "json";
  if (/^---[ \t]*\r?\n/.test(head)) return "yaml";
  if (/^#[ \t]*!/.test(head)) return "shell";
  if (/^[A-Z_][A-Z0-9_]*=/.test(head)) return "env";
  return "plaintext";
}
