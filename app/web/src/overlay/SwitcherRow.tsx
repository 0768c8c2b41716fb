import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ChevronIcon } from '../icons';
import type { EntryDto, RowDto } from '../state';
import { autoScrollTarget, scrollability, scrollStep, tileSizeForDepth, type ScrollBox } from './layout';
import { SwitcherTile } from './SwitcherTile';

export type TileClickHandler = (entry: EntryDto, depth: number, index: number) => void;

export interface SwitcherRowProps {
  row: RowDto;
  depth: number;
  active: boolean;
  onTileClick: TileClickHandler;
}

function boxOf(scroller: HTMLElement): ScrollBox {
  return { offset: scroller.scrollLeft, visibleWidth: scroller.clientWidth, contentWidth: scroller.scrollWidth };
}

export function SwitcherRow({ row, depth, active, onTileClick }: SwitcherRowProps) {
  const size = tileSizeForDepth(depth);
  const scrollerRef = useRef<HTMLDivElement>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const [canScrollLeft, setCanScrollLeft] = useState(false);
  const [canScrollRight, setCanScrollRight] = useState(false);

  // Tiles keep one click handler for their lifetime (they skip re-renders),
  // so it reads the latest row and handler when it runs.
  const latest = useRef({ row, depth, onTileClick });
  latest.current = { row, depth, onTileClick };
  const tileClicked = useCallback((tile: HTMLElement) => {
    const index = Array.prototype.indexOf.call(rowRef.current?.children ?? [], tile);
    const current = latest.current;
    const entry = current.row.entries[index];
    if (entry) current.onTileClick(entry, current.depth, index);
  }, []);

  const updateScrollButtons = useCallback(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const can = scrollability(boxOf(scroller));
    setCanScrollLeft(can.left);
    setCanScrollRight(can.right);
  }, []);

  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    const rowElement = rowRef.current;
    if (!scroller || !rowElement || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(updateScrollButtons);
    observer.observe(scroller);
    observer.observe(rowElement);
    return () => observer.disconnect();
  }, [row.entries.length, updateScrollButtons]);

  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    const tile = rowRef.current?.children[row.selectedIndex] as HTMLElement | undefined;
    if (scroller && tile) {
      // Layout boxes, not rectangles: the selected tile's raise and scale are
      // transitions in progress and must not move the target.
      const target = autoScrollTarget(boxOf(scroller), tile.offsetLeft - scroller.scrollLeft, tile.offsetWidth);
      if (target !== null) scroller.scrollTo({ left: target, behavior: 'instant' });
    }
    updateScrollButtons();
  }, [row.selectedIndex, row.entries, updateScrollButtons]);

  const scrollBy = (direction: -1 | 1) => (event: MouseEvent) => {
    event.stopPropagation();
    const scroller = scrollerRef.current;
    if (scroller) scroller.scrollBy({ left: direction * scrollStep(scroller.clientWidth), behavior: 'smooth' });
  };

  return (
    <div class="switcher-row-frame">
      <button
        type="button"
        class="switcher-row-scroll-button switcher-row-scroll-button-left"
        aria-label="Scroll row left"
        disabled={!canScrollLeft}
        onClick={scrollBy(-1)}
      >
        <ChevronIcon direction="left" />
      </button>
      <div class="switcher-row-scroller" ref={scrollerRef} onScroll={updateScrollButtons}>
        <div class={active ? 'switcher-row' : 'switcher-row switcher-row-preview'} data-depth={depth} ref={rowRef}>
          {row.entries.map((entry, index) => (
            <SwitcherTile
              key={entry.id}
              entry={entry}
              selected={index === row.selectedIndex}
              active={active}
              size={size}
              onClick={tileClicked}
            />
          ))}
        </div>
      </div>
      <button
        type="button"
        class="switcher-row-scroll-button switcher-row-scroll-button-right"
        aria-label="Scroll row right"
        disabled={!canScrollRight}
        onClick={scrollBy(1)}
      >
        <ChevronIcon direction="right" />
      </button>
    </div>
  );
}
