// Platform tests from the webview's user agent, fixed for the life of the page.

export type Platform = 'windows' | 'macos' | 'other';

export function detectPlatform(userAgent: string): Platform {
  if (/windows/i.test(userAgent)) return 'windows';
  if (/macintosh|mac os x/i.test(userAgent)) return 'macos';
  return 'other';
}

/** The look is chosen by the case-sensitive name only; behaviour by `isWindows`. */
export function hasWindowsLook(userAgent: string): boolean {
  return userAgent.includes('Windows');
}

const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;

export const PLATFORM: Platform = detectPlatform(userAgent);
export const IS_WINDOWS = PLATFORM === 'windows';
export const WINDOWS_LOOK = hasWindowsLook(userAgent);
