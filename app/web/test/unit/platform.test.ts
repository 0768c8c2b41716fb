import { describe, expect, it } from 'vitest';
import { detectPlatform, hasWindowsLook } from '../../src/platform';
import { rootClassFor, viewForLabel } from '../../src/ViewRouter';

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

describe('platform tests', () => {
  it.each([
    ['a Mac', MAC, 'macos', false],
    ['Windows', WINDOWS, 'windows', true],
    ['Linux', LINUX, 'other', false],
    ['"Mac OS X" without Macintosh', 'Foo (Mac OS X 14_0)', 'macos', false],
    ['"windows" only in lower case', 'Foo (windows nt) Bar', 'windows', false],
    ['both Windows and Macintosh: the first test wins', 'Macintosh Windows', 'windows', true],
    ['an empty agent', '', 'other', false],
  ] as const)('%s', (_, agent, platform, look) => {
    expect(detectPlatform(agent)).toBe(platform);
    expect(hasWindowsLook(agent)).toBe(look);
  });
});

describe('routing by window label', () => {
  it.each([
    ['main', 'overlay'],
    ['settings', 'settings'],
    ['live_preview', 'live_preview'],
    ['', 'overlay'],
    ['Settings', 'overlay'],
    ['live-preview', 'overlay'],
  ] as const)('label %j shows the %s view', (label, view) => {
    expect(viewForLabel(label)).toBe(view);
  });

  it.each([
    ['overlay', false, 'app-root'],
    ['overlay', true, 'app-root windows-switcher-root'],
    ['live_preview', true, 'app-root windows-switcher-root'],
    ['settings', true, 'app-root windows-settings-root'],
    ['settings', false, 'app-root'],
  ] as const)('%s root in the Windows look %s has class %j', (view, look, classes) => {
    expect(rootClassFor(view, look)).toBe(classes);
  });
});
