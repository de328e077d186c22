// Operating-system marks for the connection avatars, drawn here and shipped inside the page so that
// showing a host list tells nobody outside which systems the user runs.
import type { ReactNode } from "react";

const mark = (children: ReactNode) => (
  <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true">
    {children}
  </svg>
);

const letters = (text: string, color: string) =>
  mark(
    <text x="12" y="16" textAnchor="middle" fontSize={text.length > 1 ? 9 : 13} fontWeight="700" fontFamily="sans-serif" fill={color}>
      {text}
    </text>,
  );

const ubuntu = (c: string) =>
  mark(
    <g fill="none" stroke={c} strokeWidth="2">
      <circle cx="12" cy="12" r="6.5" />
      <circle cx="5" cy="12" r="2" fill={c} stroke="none" />
      <circle cx="15.5" cy="5.9" r="2" fill={c} stroke="none" />
      <circle cx="15.5" cy="18.1" r="2" fill={c} stroke="none" />
    </g>,
  );

const LOGOS: Record<string, (color: string) => ReactNode> = {
  UBT: ubuntu,
  KBT: ubuntu,
  LBT: ubuntu,
  XBT: ubuntu,
  DEE: (c) => letters("dp", c),
  MIN: (c) => letters("lm", c),
  DEB: (c) =>
    mark(<path d="M14.5 16.5a5.5 5.5 0 1 1 3-6.2M12 14.4a2.6 2.6 0 1 1 2.6-2.4" fill="none" stroke={c} strokeWidth="2" strokeLinecap="round" />),
  RHT: (c) => mark(<path d="M4 15c2 2 14 2 16 0l-2-6c-1-3-4-3-6-3s-5 0-6 3z" fill={c} />),
  CES: (c) =>
    mark(
      <g fill={c}>
        <rect x="4" y="4" width="7" height="7" />
        <rect x="13" y="4" width="7" height="7" opacity=".7" />
        <rect x="4" y="13" width="7" height="7" opacity=".7" />
        <rect x="13" y="13" width="7" height="7" />
      </g>,
    ),
  FED: (c) =>
    mark(
      <g>
        <circle cx="12" cy="12" r="8" fill={c} />
        <path d="M14.5 7.5h-1.5a2.5 2.5 0 0 0-2.5 2.5v7.5M8.5 12.5h5" fill="none" stroke="#fff" strokeWidth="2" strokeLinecap="round" />
      </g>,
    ),
  ARL: (c) => mark(<path d="M12 3 4 21c3-2 5-3 8-3s5 1 8 3z" fill={c} />),
  SLW: (c) => letters("S", c),
  SSE: (c) => mark(<ellipse cx="12" cy="13" rx="8" ry="5" fill={c} />),
  GNT: (c) => mark(<path d="M8 5c6-2 12 2 10 7-1 3-6 4-9 3 4 1 6 3 2 5-4 1-8-2-7-6 0-3 3-7 4-9z" fill={c} />),
  RAS: (c) =>
    mark(
      <g fill={c}>
        <circle cx="12" cy="14" r="6" />
        <circle cx="8" cy="6" r="2.5" />
        <circle cx="16" cy="6" r="2.5" />
      </g>,
    ),
  MAC: (c) =>
    mark(
      <g fill={c}>
        <path d="M12 8c-2-1.5-6-1-6 4 0 4 3 8 5 7 .7-.3 1.3-.3 2 0 2 1 5-3 5-7 0-5-4-5.5-6-4z" />
        <path d="M12 7c0-2 1-3.5 3-4-.2 2-1 3.5-3 4z" />
      </g>,
    ),
  WIN: (c) =>
    mark(
      <g fill={c}>
        <rect x="4" y="4" width="7.5" height="7.5" />
        <rect x="12.5" y="4" width="7.5" height="7.5" />
        <rect x="4" y="12.5" width="7.5" height="7.5" />
        <rect x="12.5" y="12.5" width="7.5" height="7.5" />
      </g>,
    ),
  BSD: (c) =>
    mark(
      <g fill={c}>
        <circle cx="12" cy="13" r="7" />
        <path d="M5 8 3 3l5 2zM19 8l2-5-5 2z" />
      </g>,
    ),
  NBS: (c) => mark(<path d="M5 20 9 4l10 5-9 2z" fill={c} />),
  OBS: (c) =>
    mark(
      <g fill={c}>
        <circle cx="12" cy="13" r="7" />
        <path d="M12 2v4M6 5l2 3M18 5l-2 3" stroke={c} strokeWidth="1.6" />
      </g>,
    ),
  LIN: (c) =>
    mark(
      <g>
        <ellipse cx="12" cy="13" rx="6" ry="8" fill={c} />
        <ellipse cx="12" cy="15" rx="3.6" ry="5" fill="#fff" opacity=".85" />
        <circle cx="10.3" cy="8.5" r="1" fill="#fff" />
        <circle cx="13.7" cy="8.5" r="1" fill="#fff" />
      </g>,
    ),
};

/** The mark of a detected OS code, or null when none is drawn for it (the avatar then shows its gradient only). */
export function osLogo(code: string, color: string): ReactNode | null {
  const draw = LOGOS[code];
  return draw ? draw(color) : null;
}

export const OS_LOGO_CODES = Object.keys(LOGOS);
