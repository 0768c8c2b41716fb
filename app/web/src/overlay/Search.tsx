import { useLayoutEffect, useRef } from 'preact/hooks';
import { MagnifierIcon } from '../icons';
import type { EntryDto, RowDto } from '../state';
import { labelInitial } from './layout';

export function SearchField(props: { query: string; noResults: boolean }) {
  return (
    <div class="switcher-search" role="search">
      <div class="switcher-search-field">
        <MagnifierIcon class="switcher-search-icon" />
        <span class="switcher-search-query" aria-label="Search query">
          {props.query}
        </span>
        <span class="switcher-search-caret" />
      </div>
      {props.noResults && <span class="switcher-search-empty">No matching windows or apps</span>}
    </div>
  );
}

export function SearchHint() {
  return (
    <div class="switcher-search" role="status" aria-label="Start typing to search">
      <div class="switcher-search-hint-field">
        <MagnifierIcon class="switcher-search-icon" />
        <span class="switcher-search-hint-text">Start typing to search</span>
      </div>
    </div>
  );
}

/** Scrolls `list` by the least amount that shows all of `item`. */
function revealInList(list: HTMLElement, item: HTMLElement): void {
  const listBox = list.getBoundingClientRect();
  const itemBox = item.getBoundingClientRect();
  if (itemBox.top < listBox.top) list.scrollTop -= listBox.top - itemBox.top;
  else if (itemBox.bottom > listBox.bottom) list.scrollTop += itemBox.bottom - listBox.bottom;
}

export function SearchResultsList(props: { row: RowDto; onItemClick: (entry: EntryDto, index: number) => void }) {
  const { row } = props;
  const listRef = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const list = listRef.current;
    const item = list?.children[row.selectedIndex] as HTMLElement | undefined;
    if (list && item) revealInList(list, item);
  }, [row.selectedIndex, row.entries]);

  return (
    <div class="switcher-list" role="listbox" ref={listRef}>
      {row.entries.map((entry, index) => {
        const selected = index === row.selectedIndex;
        let classes = 'switcher-list-item';
        if (selected) classes += ' switcher-list-item-selected';
        if (entry.minimized) classes += ' tile-minimized';
        return (
          <button
            key={entry.id}
            type="button"
            role="option"
            aria-selected={selected}
            class={classes}
            data-entry-id={entry.id}
            style={{ paddingLeft: `${10 + entry.indent * 22}px` }}
            onClick={() => props.onItemClick(entry, index)}
          >
            {entry.icon ? (
              <img class="switcher-list-icon" src={entry.icon} alt="" draggable={false} />
            ) : (
              <span class="switcher-list-icon switcher-list-icon-fallback">{labelInitial(entry.label)}</span>
            )}
            <span class="switcher-list-label">{entry.label}</span>
          </button>
        );
      })}
    </div>
  );
}
