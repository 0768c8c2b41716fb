// A realistic desktop as the switcher would show it, for rendering tests and screenshots.

import type { EntryDto, SwitcherStateDto } from '../../src/state';
import { entry, row, snapshot, svgIcon } from './snapshots';

export const APP_ICONS: Record<string, string> = {
  'com.apple.Safari': svgIcon('#1e88e5', 'S'),
  'com.google.Chrome': svgIcon('#34a853', 'C'),
  'com.apple.mail': svgIcon('#3f8cff', 'M'),
  'com.apple.dt.Xcode': svgIcon('#147efb', 'X'),
  'com.apple.Terminal': svgIcon('#2b2b2b', '>'),
  'com.apple.Notes': svgIcon('#f5c342', 'N'),
  'com.figma.Desktop': svgIcon('#a259ff', 'F'),
  'com.tinyspeck.slackmacgap': svgIcon('#611f69', 'S'),
  'com.apple.Music': svgIcon('#fa2d48', '♪'),
};

const APPS: Array<[string, string]> = [
  ['com.google.Chrome', 'Google Chrome'],
  ['com.apple.Safari', 'Safari'],
  ['com.apple.mail', 'Mail'],
  ['com.apple.dt.Xcode', 'Xcode'],
  ['com.apple.Terminal', 'Terminal'],
  ['com.apple.Notes', 'Notes'],
  ['com.figma.Desktop', 'Figma'],
  ['com.tinyspeck.slackmacgap', 'Slack'],
  ['com.apple.Music', 'Music'],
];

export function appRow(withIcons: boolean): EntryDto[] {
  const apps = APPS.map(([id, label]) => entry(id, { label, isGroup: true, icon: withIcons ? APP_ICONS[id] : null }));
  apps.push(entry('__korvel_settings__', { label: 'Korvel Settings', isPinned: true }));
  return apps;
}

export function chromeWindows(withIcons: boolean): EntryDto[] {
  const badge = withIcons ? APP_ICONS['com.google.Chrome'] : null;
  return [
    entry('4121', { label: 'Korvel – Pull requests', isGroup: true, appIcon: badge, icon: withIcons ? svgIcon('#e8eaed', 'P') : null }),
    entry('4188', { label: 'Design review notes', isGroup: true, appIcon: badge, icon: withIcons ? svgIcon('#d2e3fc', 'D') : null }),
    entry('com.google.Chrome::space::7', { label: 'Desktop 2', isGroup: true, isSpaceGroup: true, spaceClusterStart: false }),
    entry('com.google.Chrome::minimized', { label: 'Minimized', isGroup: true, isMinimizedGroup: true }),
    entry('com.google.Chrome::other', { label: 'Other windows', isGroup: true, isOtherGroup: true }),
  ];
}

export function chromeTabs(): EntryDto[] {
  return [
    entry('tab::4121::1', { label: 'korvel/app – Pull request #214: overlay rows', icon: svgIcon('#24292f', 'G') }),
    entry('tab::4121::2', { label: 'Build #5531 passed', icon: svgIcon('#2da44e', '✓') }),
    entry('tab::4121::3', { label: 'Preact – Hooks reference', icon: svgIcon('#673ab8', 'P') }),
    entry('tab::4121::4', { label: 'MDN: backdrop-filter', icon: svgIcon('#15141a', 'M') }),
  ];
}

/** Three rows: applications, Chrome's windows, the first window's tabs; the focus on the windows. */
export function demoSnapshot(fields: Partial<SwitcherStateDto> = {}): SwitcherStateDto {
  return snapshot([row(appRow(true), 0), row(chromeWindows(true), 0), row(chromeTabs(), 1)], {
    depth: 1,
    ...fields,
  });
}
