// The git graph's lanes for 10,000 commits (a side commit merged back every 10 commits, and a
// linear history of the same length), beside one frame at 60 Hz: the graph draws its lanes anew
// each time its list of commits changes (a page loaded, the uncommitted row shown or gone).
// Run by scripts/bench (plain node; the page's module is compiled with the front end's TypeScript).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const COMMITS = 10000;
const RUNS = 21;
const FRAME_MS = 1000 / 60;
const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const ts = createRequire(path.join(top, "frontend", "package.json"))("typescript");
const source = readFileSync(path.join(top, "frontend", "src", "workspace", "git-lanes.ts"), "utf8");
const dir = mkdtempSync(path.join(os.tmpdir(), "zorvyn-lanes-bench-"));
const file = path.join(dir, "git-lanes.mjs");
writeFileSync(file, ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText);
const { computeLanes } = await import(pathToFileURL(file).href);
rmSync(dir, { recursive: true, force: true });

function history(mergeEvery) {
  const list = [];
  for (let i = 0; list.length < COMMITS; i++) {
    const merging = mergeEvery > 0 && i % mergeEvery === 0 && list.length < COMMITS - 1;
    list.push({ sha: `c${i}`, parents: [`c${i + 1}`, ...(merging ? [`s${i}`] : [])] });
    if (merging) list.push({ sha: `s${i}`, parents: [`c${i + 5}`] });
  }
  list[list.length - 1].parents = [];
  return list;
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
for (const [name, list] of [["merges every 10", history(10)], ["linear", history(0)]]) {
  computeLanes(list); // warm the JIT
  const times = [];
  let lanes = 0;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const rows = computeLanes(list);
    times.push(performance.now() - t0);
    lanes = rows.reduce((m, r) => Math.max(m, r.laneCount), 0);
  }
  const ms = median(times);
  console.log(`lanes: ${COMMITS} commits, ${name}: ${ms.toFixed(2)} ms (median of ${RUNS}), ${(ms / FRAME_MS).toFixed(2)} frames of 60 Hz, ${lanes} lanes at most`);
}
