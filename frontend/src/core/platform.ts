// One place for platform checks, so Linux and Mac branches stay testable.
function platformText(): string {
  if (typeof navigator === "undefined") return "";
  return navigator.platform || "";
}

export function isMac(): boolean {
  return platformText().toLowerCase().includes("mac");
}

export function isWindows(): boolean {
  return platformText().toLowerCase().includes("win");
}

/** The clipboard goes through the back end here: the webview's clipboard needs a user gesture. */
export function isLinux(): boolean {
  if (isMac() || isWindows()) return false;
  return typeof navigator !== "undefined" && navigator.userAgent.toLowerCase().includes("linux");
}
