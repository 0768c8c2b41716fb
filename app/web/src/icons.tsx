// Line icons drawn in the text colour on a 24 × 24 grid.

import type { ComponentChildren } from 'preact';

interface IconProps {
  class?: string;
}

function LineIcon(props: { class?: string; strokeWidth?: number; children: ComponentChildren }) {
  return (
    <svg
      class={props.class}
      viewBox="0 0 24 24"
      width="24"
      height="24"
      fill="none"
      stroke="currentColor"
      stroke-width={props.strokeWidth ?? 1.6}
      aria-hidden="true"
      focusable="false"
    >
      {props.children}
    </svg>
  );
}

export function MagnifierIcon(props: IconProps) {
  return (
    <LineIcon class={props.class} strokeWidth={1.8}>
      <circle cx="10.5" cy="10.5" r="6" />
      <path d="M15 15l5 5" stroke-linecap="round" />
    </LineIcon>
  );
}

export function MinimizedGroupIcon(props: IconProps) {
  return (
    <LineIcon class={props.class}>
      <rect x="7.5" y="3.5" width="13" height="9.5" rx="2" stroke-opacity="0.5" />
      <rect x="3.5" y="9.5" width="13" height="9.5" rx="2" />
    </LineIcon>
  );
}

export function WindowsModeIcon(props: IconProps) {
  return (
    <LineIcon class={props.class}>
      <rect x="3.5" y="7" width="14" height="10" rx="1.6" stroke-opacity="0.5" />
      <rect x="6.5" y="4" width="14" height="10" rx="1.6" />
      <path d="M6.5 7h14" />
    </LineIcon>
  );
}

export function SpacesModeIcon(props: IconProps) {
  return (
    <LineIcon class={props.class}>
      <rect x="3.5" y="3.5" width="7.5" height="7.5" rx="1.3" />
      <rect x="13" y="3.5" width="7.5" height="7.5" rx="1.3" />
      <rect x="3.5" y="13" width="7.5" height="7.5" rx="1.3" />
      <rect x="13" y="13" width="7.5" height="7.5" rx="1.3" />
    </LineIcon>
  );
}

export function SpaceIcon(props: IconProps) {
  return (
    <LineIcon class={props.class}>
      <rect x="3" y="4.5" width="18" height="12" rx="1.6" />
      <path d="M12 16.5v4M9 20.5h6" stroke-linecap="round" />
    </LineIcon>
  );
}

// Rays of length 3 starting 2.5 outside the circle, in the eight directions.
const RAYS = Array.from({ length: 8 }, (_, i) => {
  const angle = (i * Math.PI) / 4;
  const round = (value: number) => Math.round(value * 1000) / 1000;
  const point = (radius: number) => [round(12 + radius * Math.cos(angle)), round(12 + radius * Math.sin(angle))];
  const [x1, y1] = point(5.5);
  const [x2, y2] = point(8.5);
  return `M${x1} ${y1}L${x2} ${y2}`;
}).join('');

export function PinnedIcon(props: IconProps) {
  return (
    <LineIcon class={props.class}>
      <circle cx="12" cy="12" r="3" />
      <path d={RAYS} stroke-linecap="round" />
    </LineIcon>
  );
}

export function NoPreviewIcon(props: IconProps) {
  return (
    <LineIcon class={props.class}>
      <rect x="3" y="4.5" width="18" height="14" rx="2" />
      <circle cx="8.5" cy="9.5" r="1.6" stroke-width="1.4" />
      <path d="M4 16l5-4.5 3.5 3 3-2.5L20 15" stroke-width="1.4" stroke-linejoin="round" />
      <path d="M3 3l18 18" stroke-linecap="round" />
    </LineIcon>
  );
}

export function ChevronIcon(props: { direction: 'left' | 'right' }) {
  return (
    <svg
      class="switcher-row-scroll-chevron"
      viewBox="0 0 24 24"
      width="18"
      height="18"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={props.direction === 'left' ? 'm14.5 5-7 7 7 7' : 'm9.5 5 7 7-7 7'} />
    </svg>
  );
}
