import { ArrowLeftRight, Database, Home, LayoutGrid, Settings, SquareTerminal } from "lucide-react";
import type { TabMode } from "./tab-store";

export function TabIcon({ mode, size = 14 }: { mode: TabMode; size?: number }) {
  switch (mode) {
    case "home":
      return <Home size={size} />;
    case "workspace":
      return <LayoutGrid size={size} />;
    case "db-client":
      return <Database size={size} />;
    case "settings":
      return <Settings size={size} />;
    case "transfer-sftp":
    case "transfer-s3":
    case "transfer-ftp":
    case "transfer-local":
      return <ArrowLeftRight size={size} />;
    default:
      return <SquareTerminal size={size} />;
  }
}
