// The page's entry script and style sheet are written into index.html, which the window loads in one
// piece: the webview's custom scheme hands a file over in 8 KB messages, and the entry took ~90 ms
// to arrive that way at start.
//
// Chunks loaded later import the entry's shared modules by its file's URL. An inline script has no
// URL, so that file becomes a small module that re-exports what the inline entry published on a
// global: one copy of every module, whichever way it is reached. Its exports are copies, not live
// bindings, so the build refuses an entry whose exported bindings are assigned after their
// declaration (none are: they are functions, classes and values fixed at start).
import { parseAst, type Plugin } from "vite";

const GLOBAL = "__zorvynEntry";

type Node = { type: string; [key: string]: unknown };

function isNode(v: unknown): v is Node {
  return typeof v === "object" && v !== null && typeof (v as Node).type === "string";
}

function children(node: Node): Node[] {
  const out: Node[] = [];
  for (const [k, v] of Object.entries(node)) {
    if (k === "type" || k === "start" || k === "end") continue;
    if (Array.isArray(v)) for (const x of v) if (isNode(x)) out.push(x);
    if (isNode(v)) out.push(v);
  }
  return out;
}

/** Names bound by a declaration pattern or assigned by an assignment target. */
function patternNames(p: Node | null | undefined, out: string[] = []): string[] {
  if (!p) return out;
  switch (p.type) {
    case "Identifier":
      out.push(p.name as string);
      break;
    case "ObjectPattern":
      for (const prop of p.properties as Node[]) patternNames(prop.type === "RestElement" ? prop : (prop.value as Node), out);
      break;
    case "ArrayPattern":
      for (const e of p.elements as (Node | null)[]) patternNames(e, out);
      break;
    case "AssignmentPattern":
      patternNames(p.left as Node, out);
      break;
    case "RestElement":
      patternNames(p.argument as Node, out);
      break;
  }
  return out;
}

const isFunction = (n: Node) =>
  n.type === "FunctionDeclaration" || n.type === "FunctionExpression" || n.type === "ArrowFunctionExpression";

/** `var` names of a function body (or the program), not looking into nested functions. */
function hoistedVars(node: Node, out: Set<string>): void {
  for (const c of children(node)) {
    if (isFunction(c)) continue;
    if (c.type === "VariableDeclaration" && c.kind === "var")
      for (const d of c.declarations as Node[]) for (const n of patternNames(d.id as Node)) out.add(n);
    hoistedVars(c, out);
  }
}

/** Names a block's own statements declare with let, const, class or function. */
function blockNames(statements: Node[], out: Set<string>): void {
  for (const s of statements) {
    if (s.type === "VariableDeclaration" && s.kind !== "var")
      for (const d of s.declarations as Node[]) for (const n of patternNames(d.id as Node)) out.add(n);
    if ((s.type === "FunctionDeclaration" || s.type === "ClassDeclaration") && s.id) out.add((s.id as Node).name as string);
  }
}

/**
 * The names among `watched` (top-level bindings) that some code assigns to after their declaration,
 * telling an assignment to an inner variable of the same name apart.
 */
export function assignedTopLevel(program: Node, watched: Set<string>): Set<string> {
  const found = new Set<string>();
  const scopes: Set<string>[] = [];
  const shadowed = (name: string) => scopes.slice(1).some((s) => s.has(name));
  const assign = (target: Node) => {
    for (const n of patternNames(target)) if (watched.has(n) && !shadowed(n)) found.add(n);
  };
  const visit = (node: Node): void => {
    let scope: Set<string> | null = null;
    if (isFunction(node)) {
      scope = new Set<string>();
      if (node.type === "FunctionExpression" && node.id) scope.add((node.id as Node).name as string);
      for (const p of node.params as Node[]) for (const n of patternNames(p)) scope.add(n);
      const body = node.body as Node;
      if (body.type === "BlockStatement") {
        hoistedVars(body, scope);
        blockNames(body.body as Node[], scope);
      }
    } else if (node.type === "BlockStatement" || node.type === "StaticBlock") {
      scope = new Set<string>();
      blockNames(node.body as Node[], scope);
    } else if (node.type === "SwitchStatement") {
      scope = new Set<string>();
      for (const c of node.cases as Node[]) blockNames(c.consequent as Node[], scope);
    } else if (node.type === "ForStatement" || node.type === "ForInStatement" || node.type === "ForOfStatement") {
      scope = new Set<string>();
      const head = (node.type === "ForStatement" ? node.init : node.left) as Node | null;
      if (head?.type === "VariableDeclaration" && head.kind !== "var")
        for (const d of head.declarations as Node[]) for (const n of patternNames(d.id as Node)) scope.add(n);
    } else if (node.type === "CatchClause") {
      scope = new Set<string>(patternNames(node.param as Node | null));
    } else if (node.type === "ClassExpression" && node.id) {
      scope = new Set<string>([(node.id as Node).name as string]);
    }
    if (scope) scopes.push(scope);
    if (node.type === "AssignmentExpression") assign(node.left as Node);
    if (node.type === "UpdateExpression") assign(node.argument as Node);
    if ((node.type === "ForInStatement" || node.type === "ForOfStatement") && (node.left as Node).type !== "VariableDeclaration")
      assign(node.left as Node);
    // The program's top-level declarations themselves are not assignments after the fact.
    for (const c of children(node)) visit(c);
    if (scope) scopes.pop();
  };
  scopes.push(new Set());
  for (const c of children(program)) visit(c);
  return found;
}

export interface InlinedEntry {
  /** index.html with the entry script and its style sheet inside it. */
  html: string;
  /** The module served at the entry's own file name. */
  shim: string;
}

/**
 * Writes the entry `code` (file `entryFile`) and the style sheet `css` (file `cssFile`) into `html`
 * and gives the module that stands in for the entry file. Throws where the result would not behave
 * as the separate files do.
 */
export function inlineEntry(html: string, entryFile: string, code: string, cssFile: string | null, css: string): InlinedEntry {
  for (const bad of ["</script", "<!--"])
    if (code.toLowerCase().includes(bad)) throw new Error(`inline entry: the entry script holds "${bad}"`);
  if (css.toLowerCase().includes("</style")) throw new Error('inline entry: the style sheet holds "</style"');

  const program = parseAst(code) as unknown as Node;
  const specs: { local: string; exported: string }[] = [];
  for (const s of program.body as Node[]) {
    if (!s.type.startsWith("Export")) continue;
    if (s.type !== "ExportNamedDeclaration" || s.declaration || s.source)
      throw new Error(`inline entry: the entry has an export of a form not handled (${s.type})`);
    for (const sp of s.specifiers as Node[]) {
      const local = sp.local as Node;
      const exported = sp.exported as Node;
      if (local.type !== "Identifier" || exported.type !== "Identifier")
        throw new Error("inline entry: the entry exports a name that is not an identifier");
      specs.push({ local: local.name as string, exported: exported.name as string });
    }
  }
  const assigned = assignedTopLevel(program, new Set(specs.map((s) => s.local)));
  if (assigned.size > 0)
    throw new Error(`inline entry: exported bindings assigned after their declaration: ${[...assigned].join(", ")}`);

  const publish = `\n;globalThis.${GLOBAL}=Object.freeze({${specs.map((s) => `${JSON.stringify(s.exported)}:${s.local}`).join(",")}});\n`;
  const shim =
    `const m=globalThis.${GLOBAL};\n` +
    (specs.length
      ? `const ${specs.map((s, i) => `_${i}=m[${JSON.stringify(s.exported)}]`).join(",")};\n` +
        `export{${specs.map((s, i) => `_${i} as ${s.exported}`).join(",")}};\n`
      : "");

  const replaceTag = (page: string, pattern: RegExp, text: string, what: string) => {
    if (!pattern.test(page)) throw new Error(`inline entry: index.html has no ${what}`);
    return page.replace(pattern, () => text);
  };
  const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  let page = replaceTag(
    html,
    new RegExp(`<script type="module"[^>]*\\ssrc="/${esc(entryFile)}"[^>]*></script>`),
    `<script type="module">${code}${publish}</script>`,
    "entry script tag",
  );
  if (cssFile)
    page = replaceTag(page, new RegExp(`<link rel="stylesheet"[^>]*\\shref="/${esc(cssFile)}"[^>]*>`), `<style>${css}</style>`, "style sheet link");
  return { html: page, shim };
}

/** The build step: index.html carries its entry, the entry's file becomes its stand-in. */
export function inlineEntryPlugin(): Plugin {
  return {
    name: "zorvyn:inline-entry",
    apply: "build",
    enforce: "post",
    // After the build's own steps, which write the page's tags and the chunks' final code.
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        const page = bundle["index.html"];
        const entries = Object.values(bundle).filter((f) => f.type === "chunk" && f.isEntry);
        if (page?.type !== "asset" || entries.length !== 1 || entries[0].type !== "chunk")
          throw new Error("inline entry: expected index.html and one entry chunk");
        const chunk = entries[0];
        // A chunk the entry imports would run before it, and could meet the stand-in unfilled.
        if (chunk.imports.length > 0) throw new Error(`inline entry: the entry imports ${chunk.imports.join(", ")}`);
        const cssFiles = [...(chunk.viteMetadata?.importedCss ?? [])];
        if (cssFiles.length > 1) throw new Error("inline entry: the entry has more than one style sheet");
        const sheet = cssFiles[0] ? bundle[cssFiles[0]] : undefined;
        const css = sheet?.type === "asset" ? String(sheet.source) : "";
        const out = inlineEntry(String(page.source), chunk.fileName, chunk.code, cssFiles[0] ?? null, css);
        page.source = out.html;
        chunk.code = out.shim;
        // Chunks loaded later list the entry's sheet among their dependencies, and the loader adds a
        // <link> for a sheet it does not find linked: that sheet is empty now, so its rules are not
        // applied a second time, after the chunks' own.
        if (sheet?.type === "asset") sheet.source = "/* inlined into index.html */\n";
      },
    },
  };
}
