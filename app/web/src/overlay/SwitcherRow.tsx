import { Component } from 'preact';
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ChevronIcon } from '../icons';
import type { EntryDto, RowDto } from '../state';
import { autoScrollTarget, scrollability, scrollStep, tileSizeForDepth, type ScrollBox } from './layout';
import { labelMeter } from './labelMeter';
import { chooseWindow, paddingFor, planRow, RowModeller, type RowPlan, type RowView, type TileRange } from './rowWindow';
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

function RowView({ row, depth, active, onTileClick }: SwitcherRowProps) {
  const size = tileSizeForDepth(depth);
  const scrollerRef = useRef<HTMLDivElement>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const [canScrollLeft, setCanScrollLeft] = useState(false);
  const [canScrollRight, setCanScrollRight] = useState(false);
  const [viewVersion, setViewVersion] = useState(0);

  // The scroller's box as last read, and what the last draw drew. Before the
  // first read, the window's width stands for the view's.
  const view = useRef<RowView>({ offset: 0, width: 0 });
  const drawn = useRef<{ row: RowDto | null; range: TileRange | null; ids: Set<string>; plan: RowPlan | null }>({
    row: null,
    range: null,
    ids: new Set(),
    plan: null,
  });
  const [modeller] = useState(() => new RowModeller());
  // Each snapshot scrolls its selected tile into view after drawing.
  const follow = drawn.current.row !== row;
  const plan = useMemo(
    () =>
      planRow({
        entries: row.entries,
        size,
        selected: row.selectedIndex,
        boldSelection: active,
        view: { offset: view.current.offset, width: view.current.width > 0 ? view.current.width : window.innerWidth },
        followSelection: follow,
        previous: drawn.current.range,
        drawnIds: drawn.current.ids,
        meter: labelMeter(),
        modeller,
      }),
    // `follow` and the refs change only with these.
    [row, size, active, viewVersion],
  );
  const { range } = plan;
  const windowed = range.start > 0 || range.end < row.entries.length;
  const padding = windowed ? paddingFor(plan.model, range) : null;

  // Tiles keep one click handler for their lifetime (they skip re-renders),
  // so it reads the latest row and handler when it runs.
  const latest = useRef({ row, depth, onTileClick, start: range.start });
  latest.current = { row, depth, onTileClick, start: range.start };
  const tileClicked = useCallback((tile: HTMLElement) => {
    const index = latest.current.start + Array.prototype.indexOf.call(rowRef.current?.children ?? [], tile);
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

  // Reads the view after a scroll or resize; draws again when the view
  // comes near the edge of the drawn tiles.
  const viewMoved = useCallback(() => {
    const scroller = scrollerRef.current;
    const last = drawn.current.plan;
    if (!scroller || !last) return;
    view.current = { offset: scroller.scrollLeft, width: scroller.clientWidth };
    updateScrollButtons();
    if (chooseWindow(last.model, view.current.offset, view.current.width, last.range) !== last.range) {
      setViewVersion((version) => version + 1);
    }
  }, [updateScrollButtons]);

  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    const rowElement = rowRef.current;
    if (!scroller || !rowElement || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(viewMoved);
    observer.observe(scroller);
    observer.observe(rowElement);
    return () => observer.disconnect();
  }, [row.entries.length, viewMoved]);

  useLayoutEffect(() => {
    const fresh = drawn.current.plan !== plan;
    drawn.current = {
      row,
      range,
      ids: fresh ? new Set(row.entries.slice(range.start, range.end).map((entry) => entry.id)) : drawn.current.ids,
      plan,
    };
    const scroller = scrollerRef.current;
    const rowElement = rowRef.current;
    if (!scroller || !rowElement) return;
    // Tiles still on screen stay where they were when measured labels moved them.
    if (fresh && plan.shift !== 0) scroller.scrollLeft += plan.shift;
    const tile = rowElement.children[row.selectedIndex - range.start] as HTMLElement | undefined;
    if (follow && tile) {
      // Layout boxes, not rectangles: the selected tile's raise and scale are
      // transitions in progress and must not move the target.
      const target = autoScrollTarget(boxOf(scroller), tile.offsetLeft - scroller.scrollLeft, tile.offsetWidth);
      if (target !== null) scroller.scrollTo({ left: target, behavior: 'instant' });
    }
    viewMoved();
  });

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
      <div class="switcher-row-scroller" ref={scrollerRef} onScroll={viewMoved}>
        <div
          class={active ? 'switcher-row' : 'switcher-row switcher-row-preview'}
          data-depth={depth}
          ref={rowRef}
          style={padding ? { paddingLeft: `${padding.left}px`, paddingRight: `${padding.right}px` } : undefined}
        >
          {row.entries.slice(range.start, range.end).map((entry, index) => (
            <SwitcherTile
              key={entry.id}
              entry={entry}
              selected={range.start + index === row.selectedIndex}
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

/**
 * A row that skips re-rendering while its props are the same: a snapshot
 * keeps the row object of a row whose entries and selection did not change,
 * so a key press re-renders only the row it moved in.
 */
export class SwitcherRow extends Component<SwitcherRowProps> {
  override shouldComponentUpdate(next: SwitcherRowProps): boolean {
    const now = this.props;
    return next.row !== now.row || next.depth !== now.depth || next.active !== now.active || next.onTileClick !== now.onTileClick;
  }

  override render(props: SwitcherRowProps) {
    return <RowView {...props} />;
  }
}
