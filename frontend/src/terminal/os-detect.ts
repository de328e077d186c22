// The OS an SSH host runs, from the probe's output (kernel name, then the OS release file).
const KERNELS: Record<string, string> = {
  darwin: "MAC",
  freebsd: "BSD",
  netbsd: "NBS",
  openbsd: "OBS",
  sunos: "SOS",
  aix: "AIX",
  windows_nt: "WIN",
};

const DISTROS: [string[], string][] = [
  [["raspberry", "raspbian"], "RAS"],
  [["kubuntu"], "KBT"],
  [["lubuntu"], "LBT"],
  [["xubuntu"], "XBT"],
  [["ubuntu"], "UBT"],
  [["mint"], "MIN"],
  [["debian"], "DEB"],
  [["fedora"], "FED"],
  [["centos"], "CES"],
  [["red hat", "rhel"], "RHT"],
  [["suse", "opensuse"], "SSE"],
  [["arch", "manjaro"], "ARL"],
  [["gentoo"], "GNT"],
  [["slackware"], "SLW"],
  [["deepin"], "DEE"],
  [["kali"], "DEB"],
  [["elementary", "pop!_os"], "UBT"],
  [["rocky", "alma", "oracle"], "RHT"],
];

export function detectOsCode(probe: string): string | null {
  const lines = probe.trim().split(/\r?\n/);
  const kernel = (lines[0] ?? "").trim().toLowerCase();
  if (KERNELS[kernel]) return KERNELS[kernel];
  if (kernel !== "linux") return null;
  const rest = lines.slice(1).map((l) => l.toLowerCase());
  const nameLine = rest.find((l) => l.startsWith("name="));
  const name = nameLine ? (/^name=["']?([^"']*)/.exec(nameLine)?.[1] ?? "") : rest.join("\n");
  for (const [needles, code] of DISTROS) if (needles.some((n) => name.includes(n))) return code;
  return "LIN";
}
