// Reading snapshot texts. While the switcher is shown the native side sends a
// whole snapshot for every key press, and most of it, the entries of each
// row, is the same text as last time. A row's entries array whose text did
// not change is taken from the last read, the same array, instead of being
// parsed again; only the rest of the text is parsed.
//
// The arrays are found by text: `"entries":[` and `],"selectedIndex":` can
// only stand outside strings, since a quote inside a JSON string is escaped.
// A text these do not split cleanly, one per row, is parsed whole.

const ENTRIES = '"entries":[';
const ENTRIES_END = '],"selectedIndex":';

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

export class SnapshotReader {
  private texts: string[] = [];
  private parsed: unknown[] = [];

  /** Parses a snapshot text as JSON.parse does, sharing the entries arrays of the last read whose text is unchanged. */
  read(text: string): unknown {
    const pieces = splitEntries(text);
    if (pieces) {
      try {
        return this.readPieces(pieces);
      } catch {
        // Cut where it should not have been: the whole text decides.
      }
    }
    this.texts = [];
    this.parsed = [];
    return JSON.parse(text);
  }

  private readPieces(pieces: Pieces): unknown {
    const value = JSON.parse(pieces.skeleton) as unknown;
    const rows = (value as { rows?: unknown } | null)?.rows;
    if (!Array.isArray(rows) || rows.length !== pieces.arrays.length || !rows.every(isRowWithoutEntries)) {
      throw new SyntaxError('entries arrays outside the rows');
    }
    const parsed = pieces.arrays.map((array, i) => (array === this.texts[i] ? this.parsed[i] : JSON.parse(array)));
    rows.forEach((row: Record<string, unknown>, i) => (row.entries = parsed[i]));
    this.texts = pieces.arrays;
    this.parsed = parsed;
    return value;
  }
}

/** A row object whose entries were cut out of the skeleton: an empty array in their place. */
function isRowWithoutEntries(row: unknown): boolean {
  const entries = (row as { entries?: unknown } | null)?.entries;
  return Array.isArray(entries) && entries.length === 0;
}
