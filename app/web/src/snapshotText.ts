// Reading snapshot texts. While the switcher is shown the native side sends a
// whole snapshot for every key press, and most of it, the entries of each
// row, is the same as last time. The shell sends a row whose entries array is
// the text it last sent this page for that row as `"entries":null`
// (BRIDGE.md), and a row whose array text did not change is taken from the
// last read, the same array, instead of being parsed again; only the rest of
// the text is parsed.
//
// The arrays are found by text: `"entries":[` and `],"selectedIndex":` can
// only stand outside strings, since a quote inside a JSON string is escaped.
// A text these do not split cleanly, one per row, is parsed whole.
//
// The first snapshot of a showing carries every icon, most of them many times
// over (an application's icon as the badge of each of its windows). The shell
// sends an icon that stands more than once in a snapshot once, in the table
// `"sharedIcons"` at its end, and each `icon` or `appIcon` holding it as its
// index in that table (BRIDGE.md).

const ENTRIES = '"entries":[';
const ENTRIES_END = '],"selectedIndex":';
const SHARED_ICONS = 'sharedIcons';

interface Pieces {
  /** The text with each entries array as `[]`. */
  skeleton: string;
  /** Each row's entries array, brackets included. */
  arrays: string[];
}

/** Splits a snapshot text at its rows' entries arrays, or null when it does not split cleanly. */
export function splitEntries(text: string): Pieces | null {
  const arrays: string[] = [];
  const skeleton: string[] = [];
  let from = 0;
  for (;;) {
    const key = text.indexOf(ENTRIES, from);
    if (key < 0) break;
    const open = key + ENTRIES.length - 1;
    const close = text.indexOf(ENTRIES_END, open);
    if (close < 0) return null;
    const next = text.indexOf(ENTRIES, open);
    if (next >= 0 && next < close) return null;
    skeleton.push(text.slice(from, open), '[]');
    arrays.push(text.slice(open, close + 1));
    from = close + 1;
  }
  if (arrays.length === 0) return null;
  skeleton.push(text.slice(from));
  return { skeleton: skeleton.join(''), arrays };
}

type Row = Record<string, unknown>;

/** A row the shell sent as shared, which the last read does not hold. */
export class UnknownSharedRow extends Error {
  constructor(index: number) {
    super(`snapshot row ${index} repeats entries this page was not sent`);
    this.name = 'UnknownSharedRow';
  }
}

export class SnapshotReader {
  /** Per row of the last read: its entries array's text (null when not known) and the array. */
  private texts: Array<string | null> = [];
  private parsed: unknown[] = [];

  /**
   * Parses a snapshot text as JSON.parse does, with each shared row given the
   * entries of the same row of the last read, each shared icon its image, and
   * sharing the entries arrays of the last read whose text is unchanged.
   * Throws, and forgets the last read, on a text that is not JSON, shares a
   * row it does not hold or an icon its table does not.
   */
  read(text: string): unknown {
    try {
      return this.readText(text);
    } catch (error) {
      this.texts = [];
      this.parsed = [];
      throw error;
    }
  }

  private readText(text: string): unknown {
    const pieces = splitEntries(text);
    let value: unknown;
    let arrays: string[] | null = null;
    if (pieces) {
      try {
        value = JSON.parse(pieces.skeleton);
        if (cutAtRows(value, pieces.arrays.length)) arrays = pieces.arrays;
      } catch {
        // Cut where it should not have been: the whole text decides.
      }
    }
    if (!arrays) value = JSON.parse(text);
    const icons = takeIconTable(value);
    const rows = (value as { rows?: unknown } | null)?.rows;
    if (!Array.isArray(rows)) {
      this.texts = [];
      this.parsed = [];
      return value;
    }
    // With a table, an array's text holds indexes into it, not the icons:
    // the same text may stand for other icons next time.
    const reusable = icons === null;
    const texts: Array<string | null> = [];
    const parsed: unknown[] = [];
    let next = 0;
    rows.forEach((candidate: unknown, r) => {
      const row = candidate as Row | null;
      if (!row || typeof row !== 'object') return;
      if (row.entries === null) {
        if (this.parsed[r] === undefined) throw new UnknownSharedRow(r);
        row.entries = this.parsed[r];
        texts[r] = this.texts[r] ?? null;
      } else if (arrays) {
        const array = arrays[next++];
        if (reusable && array === this.texts[r]) {
          row.entries = this.parsed[r];
        } else {
          row.entries = JSON.parse(array);
          if (icons) fillSharedIcons(row.entries, icons);
        }
        texts[r] = reusable ? array : null;
      } else {
        if (icons) fillSharedIcons(row.entries, icons);
        texts[r] = null;
      }
      parsed[r] = row.entries;
    });
    this.texts = texts;
    this.parsed = parsed;
    return value;
  }
}

/**
 * Whether the entries arrays cut out of the skeleton were the rows' own: every
 * row holds an empty array in their place or is shared (null), and there are
 * as many empty ones as arrays.
 */
function cutAtRows(value: unknown, count: number): boolean {
  const rows = (value as { rows?: unknown } | null)?.rows;
  if (!Array.isArray(rows)) return false;
  let cut = 0;
  for (const row of rows) {
    const entries = (row as { entries?: unknown } | null)?.entries;
    if (Array.isArray(entries) && entries.length === 0) cut++;
    else if (entries !== null) return false;
  }
  return cut === count;
}

/** Removes the shared icons table from a snapshot and gives it, or null when there is none. */
function takeIconTable(value: unknown): string[] | null {
  if (!value || typeof value !== 'object' || !(SHARED_ICONS in value)) return null;
  const snapshot = value as Record<string, unknown>;
  const table = snapshot[SHARED_ICONS];
  delete snapshot[SHARED_ICONS];
  if (!Array.isArray(table) || !table.every((icon) => typeof icon === 'string')) {
    throw new SyntaxError('snapshot shared icons are not a list of texts');
  }
  return table;
}

/** Gives each entry whose icon or badge is an index of the table that icon. */
function fillSharedIcons(entries: unknown, icons: string[]): void {
  if (!Array.isArray(entries)) return;
  const icon = (index: number) => {
    const found = icons[index];
    if (found === undefined) throw new SyntaxError(`snapshot shares icon ${index}, which its table does not hold`);
    return found;
  };
  for (const candidate of entries) {
    const entry = candidate as Record<string, unknown> | null;
    if (!entry || typeof entry !== 'object') continue;
    if (typeof entry.icon === 'number') entry.icon = icon(entry.icon);
    if (typeof entry.appIcon === 'number') entry.appIcon = icon(entry.appIcon);
  }
}
