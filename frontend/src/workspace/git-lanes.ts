// The lane graph of a commit list (newest first): which lane each commit sits in and the edges
// drawn into and out of its node. O(commits × lanes); callers keep the result per commit list.

export interface LaneCommit {
  sha: string;
  parents: string[];
}

export type EdgeKind = "straight" | "merge" | "branch";

/**
 * One line of a row: straight edges run down lane `from` (= `to`); a merge edge comes from lane
 * `from` above into the node's lane `to`; a branch edge leaves the node's lane `from` for lane `to`
 * below. `color` is the lane whose colour it takes.
 */
export interface LaneEdge {
  kind: EdgeKind;
  from: number;
  to: number;
  color: number;
}

export interface LaneRow<C extends LaneCommit = LaneCommit> {
  commit: C;
  lane: number;
  laneCount: number;
  /** From the row above into the node's height. */
  top: LaneEdge[];
  /** From the node to the row below. */
  bottom: LaneEdge[];
}

export function computeLanes<C extends LaneCommit>(commits: readonly C[]): LaneRow<C>[] {
  // Per lane, the commit it waits for (null: free).
  const lanes: (string | null)[] = [];
  let cursor = 0;
  const freeLane = (): number => {
    for (let i = cursor; i < lanes.length; i++)
      if (lanes[i] === null) {
        cursor = i + 1;
        return i;
      }
    lanes.push(null);
    cursor = lanes.length;
    return lanes.length - 1;
  };
  const rows: LaneRow<C>[] = [];
  for (const commit of commits) {
    const lengthBefore = lanes.length;
    let lane = -1;
    const waiting: number[] = [];
    for (let i = 0; i < lanes.length; i++)
      if (lanes[i] === commit.sha) {
        waiting.push(i);
        if (lane < 0) lane = i;
      }
    if (lane < 0) lane = freeLane();

    const top: LaneEdge[] = [];
    for (let i = 0; i < lanes.length; i++) {
      if (lanes[i] === null) continue;
      if (lanes[i] === commit.sha && i !== lane) top.push({ kind: "merge", from: i, to: lane, color: i });
      else top.push({ kind: "straight", from: i, to: i, color: i });
    }

    for (const i of waiting) lanes[i] = null;
    const bottom: LaneEdge[] = [];
    // Lanes taken now for further parents start with their branch edge, not a straight one.
    const taken: number[] = [];
    const parents = commit.parents;
    if (parents.length) {
      lanes[lane] = parents[0];
      for (let p = 1; p < parents.length; p++) {
        let target = lanes.indexOf(parents[p]);
        if (target < 0) {
          target = freeLane();
          lanes[target] = parents[p];
          taken.push(target);
        }
        if (target !== lane) bottom.push({ kind: "branch", from: lane, to: target, color: target });
      }
    }
    for (let i = 0; i < lanes.length; i++)
      if (lanes[i] !== null && !taken.includes(i)) bottom.push({ kind: "straight", from: i, to: i, color: i });

    const laneCount = Math.max(lengthBefore, lanes.length, lane + 1);
    while (lanes.length && lanes[lanes.length - 1] === null) lanes.pop();
    cursor = Math.min(cursor, lanes.length);
    rows.push({ commit, lane, laneCount, top, bottom });
  }
  return rows;
}

/**
 * How far the dashed line from the uncommitted row (row 0) runs down its lane: the index of the
 * first row that is its parent, the head commit or a commit carrying the current branch, whose top
 * half is the last dashed part; -1 when there is no uncommitted row.
 */
export function dashedUntil(
  rows: readonly LaneRow<LaneCommit & { refs?: { name: string; kind: string }[] }>[],
  headSha: string | null,
  branch: string,
): number {
  if (!rows.length || rows[0].commit.sha !== UNCOMMITTED) return -1;
  const parent = rows[0].commit.parents[0];
  for (let i = 1; i < rows.length; i++) {
    const c = rows[i].commit;
    if (c.sha === parent || c.sha === headSha || (c.refs ?? []).some((r) => r.kind === "branch" && r.name === branch)) return i;
  }
  return rows.length - 1;
}

/** The sha of the row that stands for the working tree's changes. */
export const UNCOMMITTED = "UNCOMMITTED";
