// The back end behind each pane, one adapter per protocol: the local file system, an SFTP session,
// an S3 bucket (or the list of buckets) and an FTP session, all answering the same small interface.
// Only these adapters send the file commands of a transfer view.
import { invoke } from "../core/bridge";
import { joinPath } from "./format";
import type { TransferDirEntry, TransferDirSnapshot } from "./pane";
import type { Tab } from "../shell/tab-store";
import { viewTarget, type FtpTarget, type S3Target, type SftpTarget, type ViewKind, type ViewTarget } from "./targets";

export interface Listing {
  snapshot: TransferDirSnapshot;
  /** S3's continuation token for the next page, null when there is none. */
  nextToken: string | null;
}

export interface SideApi {
  list(path: string | null, token: string | null): Promise<Listing>;
  remove(entry: TransferDirEntry): Promise<void>;
  rename(entry: TransferDirEntry, newName: string): Promise<void>;
  createFile(parentPath: string, name: string): Promise<void>;
  createDir(parentPath: string, name: string): Promise<void>;
  /** Absent where the side has no modes (S3, FTP). */
  chmod?(path: string, mode: number): Promise<void>;
  readText(path: string): Promise<string>;
  writeText(path: string, content: string): Promise<void>;
}

/** A pane's protocol: its file commands, and what the protocol adds to them. */
export interface Backend extends SideApi {
  readonly protocol: ViewKind;
  /** Opens the session (SFTP, FTP). One at a time: callers during a connect wait for that one. */
  connect?(): Promise<void>;
  /** Closes the session as the view goes, and the one a connect still on its way would open (SFTP, FTP). */
  disconnect?(): void;
  /** Ends the session as its tab closes (SFTP, FTP); a failure is ignored: the tab goes either way. */
  close?(): Promise<void>;
  /** A listing failure that a new session mends (SFTP's closed session or channel). */
  recoverable?(message: string): boolean;
  /** The S3 pane showing the list of buckets. */
  isBucketList?(path: string | null): boolean;
  /** An S3 folder in no bucket: nothing can be created there. */
  bucketless?(path: string): boolean;
  /**
   * Hands a copy to the back end's queue and answers the job's id: an upload from the local
   * `entry`, or a download of the remote `entry` into the local folder `destPath`.
   */
  enqueue?(entry: TransferDirEntry, upload: boolean, destPath: string, destName: string | null, finalName: string): Promise<string>;
  /** Sends one file while the view waits (FTP has no queue). */
  send?(entry: TransferDirEntry, upload: boolean, destPath: string, destName: string | null): Promise<void>;
}

/** The local side's own commands beyond the pane's: copies, drops from other programs, reveal. */
export interface LocalBackend extends Backend {
  enqueueCopy(sourcePath: string, destinationDir: string, destName: string | null): Promise<string>;
  stat(paths: string[]): Promise<TransferDirEntry[]>;
  reveal(path: string): Promise<void>;
}

const none = () => undefined;

export const localSide: LocalBackend = {
  protocol: "local",
  list: async (path) => ({
    snapshot: await invoke<TransferDirSnapshot>("transfer_list_local_dir", { path }),
    nextToken: null,
  }),
  remove: (e) => invoke("transfer_delete_item", { path: e.path }).then(none),
  rename: (e, newName) => invoke("transfer_rename_item", { path: e.path, newName }).then(none),
  createFile: (parentPath, name) => invoke("transfer_create_file", { parentPath, name }).then(none),
  createDir: (parentPath, name) => invoke("transfer_create_dir", { parentPath, name }).then(none),
  chmod: (path, mode) => invoke("transfer_set_permissions", { path, mode }).then(none),
  readText: (path) => invoke<string>("transfer_read_text_file", { path }),
  writeText: (path, content) => invoke("transfer_write_text_file", { path, content }).then(none),
  enqueueCopy: (sourcePath, destinationDir, destName) =>
    invoke<string>("transfer_enqueue_local_copy", { sourcePath, destinationDir, destName }),
  stat: (paths) => invoke<TransferDirEntry[]>("transfer_stat_items", { paths }),
  reveal: (path) => invoke("plugin:opener|reveal_item_in_dir", { paths: [path] }).then(none),
};

/**
 * A protocol's session: one connect at a time (a call while one runs waits for that one), and a
 * disconnect that also closes the session a connect still on its way would open, else nobody would.
 */
function sessionOf(open: () => Promise<void>, close: () => Promise<void>): Pick<Backend, "connect" | "disconnect" | "close"> {
  let connecting: Promise<void> | null = null;
  return {
    connect() {
      if (connecting) return connecting;
      connecting = open().finally(() => {
        connecting = null;
      });
      return connecting;
    },
    disconnect() {
      void close();
      void connecting?.then(close, none);
    },
    close,
  };
}

const RECOVERABLE = ["sftp session not found", "unable to startup channel", "channel", "sftp subsystem error"];

export function sftpSide(t: SftpTarget): Backend {
  const sftpId = t.sftpId;
  const close = () => invoke("sftp_disconnect", { sftpId }).then(none, none);
  const session = sessionOf(async () => {
    await close();
    await invoke("sftp_connect", {
      sftpId,
      host: t.host,
      port: t.port,
      username: t.user,
      securityType: t.securityType,
      password: t.password,
      keyPath: t.keyPath,
      keyValue: t.keyValue,
      vaultId: t.vaultId,
    });
  }, close);
  return {
    protocol: "sftp",
    ...session,
    recoverable(message) {
      const m = message.toLowerCase();
      return RECOVERABLE.some((r) => m.includes(r));
    },
    enqueue: (entry, upload, destPath, destName) =>
      upload
        ? invoke<string>("transfer_enqueue_sftp_upload", { sftpId, localPath: entry.path, remoteDestDir: destPath, destName })
        : invoke<string>("transfer_enqueue_sftp_download", { sftpId, remotePath: entry.path, localDestDir: destPath, destName }),
    list: async (path) => ({ snapshot: await invoke<TransferDirSnapshot>("sftp_list_dir", { sftpId, path }), nextToken: null }),
    remove: (e) => invoke("sftp_delete_item", { sftpId, path: e.path }).then(none),
    rename: (e, newName) => invoke("sftp_rename_item", { sftpId, path: e.path, newName }).then(none),
    createFile: (parentPath, name) => invoke("sftp_create_file", { sftpId, parentPath, name }).then(none),
    createDir: (parentPath, name) => invoke("sftp_create_dir", { sftpId, parentPath, name }).then(none),
    chmod: (path, mode) => invoke("sftp_set_permissions", { sftpId, path, mode }).then(none),
    readText: (path) => invoke<string>("sftp_read_text_file", { sftpId, path }),
    writeText: (path, content) => invoke("sftp_write_text_file", { sftpId, path, content }).then(none),
  };
}

export function ftpSide(t: FtpTarget): Backend {
  const ftpId = t.ftpId;
  const close = () => invoke("ftp_disconnect", { ftpId }).then(none, none);
  const session = sessionOf(async () => {
    await invoke("ftp_connect", {
      ftpId,
      host: t.host,
      port: t.port,
      username: t.user,
      password: t.password || null,
      vaultId: t.vaultId,
    });
  }, close);
  return {
    protocol: "ftp",
    ...session,
    send: async (entry, upload, destPath, destName) => {
      if (upload) await invoke("ftp_upload_file", { ftpId, localPath: entry.path, remoteDestDir: destPath, destName });
      else await invoke("ftp_download_file", { ftpId, remotePath: entry.path, localDestDir: destPath, destName });
    },
    list: async (path) => ({ snapshot: await invoke<TransferDirSnapshot>("ftp_list_dir", { ftpId, path }), nextToken: null }),
    remove: (e) => invoke("ftp_delete_item", { ftpId, path: e.path, isDir: e.isDir }).then(none),
    rename: (e, newName) => invoke("ftp_rename_item", { ftpId, path: e.path, newName }).then(none),
    createFile: (parentPath, name) => invoke("ftp_create_file", { ftpId, parentPath, name }).then(none),
    createDir: (parentPath, name) => invoke("ftp_create_dir", { ftpId, parentPath, name }).then(none),
    readText: (path) => invoke<string>("ftp_read_text_file", { ftpId, path }),
    writeText: (path, content) => invoke("ftp_write_text_file", { ftpId, path, content }).then(none),
  };
}

// ---- S3 ----------------------------------------------------------------------------------------

export interface S3Credentials {
  endpoint: string;
  region: string;
  accessKey: string;
  secretKey: string;
}

const BUCKET_LIST_PATH = "bucket://";
const BUCKET_SCHEME = "bucket://";

/**
 * A pane path as the S3 commands take it: "bucket://b/key" names bucket b and "/key" ("" at the
 * bucket's root); any other path belongs to the configured bucket unchanged.
 */
export function s3PathOf(path: string, configuredBucket: string): { bucket: string; path: string } {
  if (path.startsWith(BUCKET_SCHEME)) {
    const rest = path.slice(BUCKET_SCHEME.length);
    const slash = rest.indexOf("/");
    const bucket = slash < 0 ? rest : rest.slice(0, slash);
    const key = slash < 0 ? "" : rest.slice(slash + 1);
    return { bucket, path: key ? `/${key}` : "" };
  }
  return { bucket: configuredBucket, path };
}

/** A path of a bucket answer ("/b/key") as the pane writes it when browsing all buckets. */
function bucketPath(answerPath: string, bucket: string): string {
  let rest = answerPath.replace(/^\/+/, "");
  if (rest === bucket) rest = "";
  else if (rest.startsWith(`${bucket}/`)) rest = rest.slice(bucket.length + 1);
  rest = rest.replace(/^\/+/, "");
  return rest ? `${BUCKET_SCHEME}${bucket}/${rest}` : `${BUCKET_SCHEME}${bucket}`;
}

interface S3DirSnapshot extends TransferDirSnapshot {
  isTruncated?: boolean;
  nextContinuationToken?: string | null;
}

/** True for the bucket list and for a "bucket://" path that names no bucket. */
function isBucketListPath(path: string | null, configuredBucket: string): boolean {
  if (configuredBucket) return false;
  if (!path || !path.startsWith(BUCKET_SCHEME)) return true;
  return s3PathOf(path, configuredBucket).bucket === "";
}

/** A "bucket://{name}" path: a whole bucket, no key. */
export function isBucketRootPath(path: string): boolean {
  const p = s3PathOf(path, "");
  return p.bucket !== "" && p.path === "";
}

export function s3Side(t: S3Target): Backend {
  const { creds, bucket: configuredBucket } = t;
  const target = (path: string) => {
    const p = s3PathOf(path, configuredBucket);
    return { ...creds, bucket: p.bucket, remotePath: p.path };
  };
  return {
    protocol: "s3",
    isBucketList: (path) => path === BUCKET_LIST_PATH && !configuredBucket,
    bucketless: (path) => s3PathOf(path, configuredBucket).bucket === "",
    enqueue(entry, upload, destPath, destName, finalName) {
      if (upload) {
        const dest = s3PathOf(destPath, configuredBucket);
        return invoke<string>("transfer_enqueue_s3_upload", {
          ...creds,
          bucket: dest.bucket,
          localPath: entry.path,
          remoteDestDir: dest.path,
          destName,
        });
      }
      const source = s3PathOf(entry.path, configuredBucket);
      return invoke<string>("transfer_enqueue_s3_download", {
        ...creds,
        bucket: source.bucket,
        remotePath: source.path,
        localDest: joinPath(destPath, finalName),
      });
    },
    async list(path, token) {
      if (isBucketListPath(path, configuredBucket)) {
        const names = await invoke<string[]>("s3_list_buckets", { ...creds });
        const entries = names.map((name) => ({ name, path: `${BUCKET_SCHEME}${name}`, isDir: true, isSymlink: false }));
        return { snapshot: { path: BUCKET_LIST_PATH, parentPath: null, entries }, nextToken: null };
      }
      if (path && path.startsWith(BUCKET_SCHEME)) {
        const { bucket, path: key } = s3PathOf(path, configuredBucket);
        const answer = await invoke<S3DirSnapshot>("s3_list_dir", {
          ...creds,
          bucket,
          path: key || null,
          continuationToken: token,
        });
        const root = `${BUCKET_SCHEME}${bucket}`;
        const snapshot: TransferDirSnapshot = {
          path: bucketPath(answer.path, bucket),
          parentPath: key ? (answer.parentPath ? bucketPath(answer.parentPath, bucket) : root) : BUCKET_LIST_PATH,
          entries: answer.entries.map((e) => ({ ...e, path: bucketPath(e.path, bucket) })),
        };
        return { snapshot, nextToken: answer.nextContinuationToken ?? null };
      }
      const answer = await invoke<S3DirSnapshot>("s3_list_dir", {
        ...creds,
        bucket: configuredBucket,
        path: path || null,
        continuationToken: token,
      });
      return { snapshot: answer, nextToken: answer.nextContinuationToken ?? null };
    },
    remove: (e) => invoke("s3_delete_object", { ...target(e.path), isDir: e.isDir }).then(none),
    rename: (e, newName) => invoke("s3_rename_object", { ...target(e.path), newName, isDir: false }).then(none),
    createFile: (parentPath, name) => invoke("s3_create_file", target(joinPath(parentPath, name))).then(none),
    createDir: (parentPath, name) => invoke("s3_create_folder", target(joinPath(parentPath, name))).then(none),
    readText: (path) => invoke<string>("s3_read_text_file", target(path)),
    writeText: (path, content) => invoke("s3_write_text_file", { ...target(path), content }).then(none),
  };
}

/** The right-hand pane's back end for a view (the left one is always the local file system). */
export function remoteBackend(target: ViewTarget): Backend {
  switch (target.kind) {
    case "sftp":
      return sftpSide(target);
    case "s3":
      return s3Side(target);
    case "ftp":
      return ftpSide(target);
    default:
      return localSide;
  }
}

/** Ends the session a closing transfer tab holds. */
export async function releaseTransferTab(tab: Tab): Promise<void> {
  await remoteBackend(viewTarget(tab)).close?.();
}
