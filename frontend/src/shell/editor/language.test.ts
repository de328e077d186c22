import { describe, expect, it } from "vitest";
import { detectLanguage, type LanguageId } from "./language";
import { loadLanguage } from "./language-modes";

describe("detectLanguage", () => {
  it.each<[string, string, string, LanguageId]>([
    ["a dotenv file by name", "/p/.env.local", "X=1", "env"],
    ["Dockerfile, whatever its case", "/p/Dockerfile", "FROM x", "bash"],
    ["a shell start-up file", "/home/u/.zshrc", "", "bash"],
    ["a name rule wins over the content", "/p/.env", "{", "env"],
    ["a file without extension whose #! line names bash", "/p/run", "#!/usr/bin/env bash\necho", "bash"],
    ["a #! line of sh after white space", "/p/run", "\n  #!/bin/sh\n", "bash"],
    ["a #! line of another program", "/p/run", "#!/usr/bin/python3\n", "plain"],
    ["a .txt starting with {", "/p/data.txt", '  {"a": 1}', "json"],
    ["a .txt starting with [", "/p/data.txt", "[1]", "json"],
    ["an extension wins over the content", "/p/a.md", "{", "markdown"],
    ["an upper-case extension", "/p/A.TSX", "", "tsx"],
    ["mts is TypeScript", "/p/a.mts", "", "ts"],
    ["less uses the SCSS mode", "/p/a.less", "", "scss"],
    ["scss uses the SCSS mode", "style.scss", "", "scss"],
    ["css keeps the CSS mode", "/p/a.css", "", "css"],
    ["an .env extension", "/p/app.env", "", "env"],
    ["bash aliases by name", "/home/u/.bash_aliases", "", "bash"],
    ["a Makefile", "/p/Makefile", "all:", "bash"],
    ["a name without a folder", "index.MJS", "", "js"],
    ["only the last extension counts", "/p/types.d.ts", "", "ts"],
    ["a #! line of sh with a blank", "/p/run", "#! /bin/sh\n", "bash"],
    ["a #! line of fish", "/p/run", "#!/usr/bin/env fish\n", "bash"],
    ["html by a lower-case doctype", "/p/page", "<!doctype html><p>", "html"],
    ["html by its root tag", "/p/page", "<html><body>", "html"],
    ["blanks after --- are still yaml", "/p/conf", "---  \nkey: v", "yaml"],
    ["a name starting with a digit is not env", "/p/vars", "1DB=x", "plain"],
    ["plain prose", "/p/README", "hello", "plain"],
    ["php by its opening tag", "/p/index", "<?php echo 1;", "php"],
    ["html by its doctype", "/p/page", "<!DOCTYPE html><p>", "html"],
    ["yaml by its document start", "/p/conf", "---\na: 1", "yaml"],
    ["--- without a line break is not yaml", "/p/conf", "--- a", "plain"],
    ["KEY= at the start is env", "/p/settings", "API_KEY=abc", "env"],
    ["lower-case key= is not env", "/p/settings", "key=abc", "plain"],
    ["Windows separators", "C:\\p\\.bashrc", "", "bash"],
    ["a name whose only dot starts it", "/p/.gitignore", "node_modules", "plain"],
    ["a #! line counts only at the start", "/p/x", "echo hi\n#!/bin/bash", "plain"],
  ])("%s", (_name, path, content, want) => {
    expect(detectLanguage(path, content)).toBe(want);
  });
});

describe("loadLanguage", () => {
  it.each<[LanguageId, string, string]>([
    ["ts", "/a.ts", "typescript"],
    ["bash", "/run.sh", "shell"],
    ["env", "/.env", "properties"],
    ["scss", "/a.sass", "sass"],
  ])("loads the %s mode on demand", async (id, path, name) => {
    const ext = await loadLanguage(id, path);
    expect(ext).not.toBeNull();
    const lang = (ext as { language?: { name: string } }).language;
    expect(lang?.name).toBe(name);
  });

  it("has no mode for plain text", async () => {
    expect(await loadLanguage("plain", "/a")).toBeNull();
  });
});
