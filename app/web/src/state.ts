// The switcher snapshot as the native side sends it, and the page's memory of
// icons that the native side sends only once per showing.

export interface SpaceTileDto {
  windowId: number;
  x: number;
  y: number;
  width: number;
  height: number;
  dataUri: string | null;
}

export type PreviewDto =
  | { status: 'disabled' }
  | { status: 'needsScreenRecordingPermission' }
  | { status: 'unavailable' }
  | { status: 'ready'; dataUri: string; width: number; height: number }
  | { status: 'spaceReady'; tiles: SpaceTileDto[] };

export interface EntryDto {
  indent: number;
  id: string;
  label: string;
  icon: string | null;
  isGroup: boolean;
  minimized: boolean;
  appIcon: string | null;
  isMinimizedGroup: boolean;
  isOtherGroup: boolean;
  isPinned: boolean;
  isModeGroup: boolean;
  isSpace: boolean;
  isSpaceGroup: boolean;
  spaceClusterStart: boolean;
}

export interface RowDto {
  entries: EntryDto[];
  selectedIndex: number;
}

export interface SwitcherStateDto {
  rows: RowDto[];
  depth: number;
  visible: boolean;
  preview: PreviewDto;
  searchQuery: string | null;
  searchList: boolean;
}

export const EMPTY_SWITCHER_STATE: SwitcherStateDto = Object.freeze({
  rows: [],
  depth: 0,
  visible: false,
  preview: { status: 'disabled' },
  searchQuery: null,
  searchList: false,
}) as SwitcherStateDto;

export type IconMemory = Map<string, string>;

/** The rows last taken, with the entries arrays they were made from. */
export interface LastTaken {
  rows: readonly RowDto[];
  sources: ReadonlyArray<readonly EntryDto[]>;
  /** Whether taking them taught the memories an icon. */
  learned: boolean;
}

export const NOTHING_TAKEN: LastTaken = Object.freeze({ rows: [], sources: [], learned: false });

/**
 * Gives entries without an icon the last one remembered for their id, and
 * remembers the icons that arrive; the same for the application badges.
 * Entries that keep their own values are passed through unchanged. An entry
 * that draws the same as the one at its place in the rows last taken is
 * that same object, and a row of such entries keeps its entries array, so
 * the views can skip what did not change by identity; a row whose entries
 * array and selection are both kept is the row last taken. A row made from the
 * very entries array of last time is its last result, unless the memories
 * learned an icon since. Says whether the memories learned one.
 */
export function fillRememberedIcons(
  rows: RowDto[],
  iconMemory: IconMemory,
  appIconMemory: IconMemory,
  last: LastTaken = NOTHING_TAKEN,
): { rows: RowDto[]; learned: boolean } {
  let learned = false;
  /** Remembers a non-empty image for the id, or gives the one remembered (else the value as it came). */
  const recall = (id: string, value: string | null, memory: IconMemory): string | null => {
    if (value) {
      if (memory.get(id) !== value) {
        memory.set(id, value);
        learned = true;
      }
      return value;
    }
    return memory.get(id) ?? value;
  };
  const fill = (row: RowDto, r: number): RowDto => {
    const before = last.rows[r]?.entries;
    let changed = false;
    let reused = before !== undefined && before.length === row.entries.length;
    const entries = row.entries.map((entry, i) => {
      const icon = recall(entry.id, entry.icon, iconMemory);
      const appIcon = recall(entry.id, entry.appIcon, appIconMemory);
      const old = before?.[i];
      if (old && sameEntry(old, entry, icon, appIcon)) {
        changed = true;
        return old;
      }
      reused = false;
      if (icon === entry.icon && appIcon === entry.appIcon) return entry;
      changed = true;
      return { ...entry, icon, appIcon };
    });
    if (!changed) return row;
    return { ...row, entries: reused ? before! : entries };
  };
  // New entries first: what they teach decides whether the others can be kept.
  const filled = rows.map((row, r) => (row.entries === last.sources[r] && last.rows[r] ? null : fill(row, r)));
  const keep = !learned && !last.learned;
  return {
    rows: filled.map((done, r) => {
      const taken = done ?? (keep ? { ...rows[r], entries: last.rows[r].entries } : fill(rows[r], r));
      const before = last.rows[r];
      return before && before.entries === taken.entries && before.selectedIndex === taken.selectedIndex ? before : taken;
    }),
    learned,
  };
}

/** Whether `old` holds what `entry` does once given these icons. */
function sameEntry(old: EntryDto, entry: EntryDto, icon: string | null, appIcon: string | null): boolean {
  return (
    old.id === entry.id &&
    old.label === entry.label &&
    old.icon === icon &&
    old.appIcon === appIcon &&
    old.indent === entry.indent &&
    old.isGroup === entry.isGroup &&
    old.minimized === entry.minimized &&
    old.isMinimizedGroup === entry.isMinimizedGroup &&
    old.isOtherGroup === entry.isOtherGroup &&
    old.isPinned === entry.isPinned &&
    old.isModeGroup === entry.isModeGroup &&
    old.isSpace === entry.isSpace &&
    old.isSpaceGroup === entry.isSpaceGroup &&
    old.spaceClusterStart === entry.spaceClusterStart
  );
}

/** Throws on a payload that is not a snapshot, so it never reaches the views. */
export function checkSnapshot(value: unknown): SwitcherStateDto {
  const fail = (what: string): never => {
    throw new TypeError(`snapshot ${what}`);
  };
  if (!value || typeof value !== 'object') fail('is not an object');
  const state = value as Record<string, unknown>;
  if (!Array.isArray(state.rows)) fail('has no rows array');
  if (typeof state.visible !== 'boolean') fail('has no visible flag');
  if (!isCount(state.depth)) fail('has no depth');
  if (state.searchQuery !== null && typeof state.searchQuery !== 'string') fail('has a malformed searchQuery');
  if (typeof state.searchList !== 'boolean') fail('has no searchList flag');
  const preview = state.preview as Record<string, unknown> | null;
  if (!preview || typeof preview !== 'object' || typeof preview.status !== 'string') fail('has no preview status');
  (state.rows as unknown[]).forEach((row, r) => {
    const candidate = row as Record<string, unknown> | null;
    if (!candidate || !Array.isArray(candidate.entries) || !isCount(candidate.selectedIndex)) fail(`row ${r} is malformed`);
    (candidate!.entries as unknown[]).forEach((entry, i) => {
      const e = entry as Record<string, unknown> | null;
      if (!e || typeof e.id !== 'string' || typeof e.label !== 'string') fail(`entry ${r}.${i} is malformed`);
    });
  });
  return value as SwitcherStateDto;
}

function isCount(value: unknown): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

/** What the overlay root keeps between snapshots. */
export interface SnapshotMemory {
  iconMemory: IconMemory;
  appIconMemory: IconMemory;
  lastVisible: boolean;
  /** The rows last taken, for sharing what did not change. */
  last: LastTaken;
}

export function newSnapshotMemory(): SnapshotMemory {
  return { iconMemory: new Map(), appIconMemory: new Map(), lastVisible: false, last: NOTHING_TAKEN };
}

/**
 * Takes one pushed snapshot: a visible one after a hidden one begins a new
 * showing and forgets the icons of the last. Throws, changing nothing, on a
 * payload that is not a snapshot.
 */
export function takeSnapshot(payload: unknown, memory: SnapshotMemory): SwitcherStateDto {
  const snapshot = checkSnapshot(payload);
  if (snapshot.visible && !memory.lastVisible) {
    memory.iconMemory.clear();
    memory.appIconMemory.clear();
    memory.last = NOTHING_TAKEN;
  }
  memory.lastVisible = snapshot.visible;
  const { rows, learned } = fillRememberedIcons(snapshot.rows, memory.iconMemory, memory.appIconMemory, memory.last);
  memory.last = { rows, sources: snapshot.rows.map((row) => row.entries), learned };
  return { ...snapshot, rows };
}
