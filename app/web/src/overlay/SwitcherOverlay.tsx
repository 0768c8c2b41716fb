// The overlay window's view: search pill, glass panel of rows (or the search
// list) and the preview popover, on a dimmed backdrop over the whole screen.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { debugLog, useBridge, type ShellBridge } from '../bridge';
import { IS_WINDOWS, PLATFORM } from '../platform';
import { PreviewPopover } from '../preview/PreviewPopover';
import type { EntryDto, SwitcherStateDto } from '../state';
import {
  joinedSelection,
  measurePreviewRoom,
  NUDGE_PERIOD_MS,
  OVERLAY_TOP_PADDING,
  safeTopFrom,
  type PreviewRoom,
} from './layout';
import { SearchField, SearchHint, SearchResultsList } from './Search';
import { SwitcherRow } from './SwitcherRow';

/** Makes the overlay window cover its whole monitor (logical pixels). */
function coverMonitor(bridge: ShellBridge): void {
  bridge.currentMonitor().then(
    (monitor) => {
      if (!monitor) return;
      const scale = monitor.scaleFactor;
      bridge
        .setPosition(monitor.position.x / scale, monitor.position.y / scale)
        .then(() => bridge.setSize(monitor.size.width / scale, monitor.size.height / scale))
        .catch((error) => debugLog(bridge, 'full-screen setPosition/setSize chain rejected: ', error));
    },
    (error) => debugLog(bridge, 'full-screen currentMonitor() rejected: ', error),
  );
}

export function SwitcherOverlay({ state }: { state: SwitcherStateDto }) {
  const bridge = useBridge();
  const [safeTop, setSafeTop] = useState(0);
  const [nudge, setNudge] = useState(false);
  const [previewRoom, setPreviewRoom] = useState<PreviewRoom>({ width: 0, height: 0 });
  const panelRef = useRef<HTMLDivElement>(null);
  const shown = state.visible && state.rows.length > 0;

  // Each time the snapshot turns visible.
  useEffect(() => {
    if (!state.visible) return;
    bridge.invoke('overlay_safe_top').then(
      (answer) => setSafeTop(safeTopFrom(answer)),
      (error) => debugLog(bridge, 'overlay_safe_top rejected: ', error),
    );
    if (PLATFORM === 'macos') coverMonitor(bridge);
  }, [state.visible, bridge]);

  // The backdrop's blur is nudged back and forth while visible, which keeps
  // the webview repainting the blurred backdrop.
  useEffect(() => {
    if (!state.visible) return;
    const timer = setInterval(() => setNudge((value) => !value), NUDGE_PERIOD_MS);
    return () => clearInterval(timer);
  }, [state.visible]);

  const selection = joinedSelection(state.rows);
  useEffect(() => {
    if (!IS_WINDOWS || !state.visible || state.rows.length === 0) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        bridge.invoke('vm_test_render_ack', { selection }).catch(() => undefined);
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [selection, state.rows.length, state.visible, bridge]);

  const measure = useCallback(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const room = measurePreviewRoom(panel.getBoundingClientRect().bottom, window.innerWidth, window.innerHeight);
    setPreviewRoom((old) => (old.width === room.width && old.height === room.height ? old : room));
  }, []);

  useLayoutEffect(measure);

  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure]);

  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!panel || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(panel);
    return () => observer.disconnect();
  }, [shown, measure]);

  const onTileClick = useCallback(
    (entry: EntryDto, depth: number, index: number) => {
      const command = entry.isGroup ? 'switcher_select_at' : 'switcher_activate_at';
      bridge.invoke(command, { depth, index }).catch(() => undefined);
    },
    [bridge],
  );

  const onListItemClick = useCallback(
    (_entry: EntryDto, index: number) => {
      bridge.invoke('switcher_activate_at', { depth: 0, index }).catch(() => undefined);
    },
    [bridge],
  );

  if (!shown) return <div class="switcher-overlay" aria-hidden="true" />;

  const searching = state.searchQuery !== null;
  const noResults = state.rows.every((row) => row.entries.length === 0);
  const firstRow = state.rows[0];

  return (
    <div class="switcher-overlay" style={{ paddingTop: `${safeTop + OVERLAY_TOP_PADDING}px` }}>
      <div class="switcher-stack">
        <div class={searching ? 'switcher-search-pill switcher-search-pill--active' : 'switcher-search-pill'}>
          {searching ? <SearchField query={state.searchQuery ?? ''} noResults={noResults} /> : <SearchHint />}
        </div>
        <div class={nudge ? 'switcher-panel switcher-panel--nudge' : 'switcher-panel'} ref={panelRef}>
          <div class="switcher-panel-inner">
            {state.searchList
              ? firstRow.entries.length > 0 && <SearchResultsList row={firstRow} onItemClick={onListItemClick} />
              : state.rows.map((row, index) =>
                  searching && row.entries.length === 0 ? null : (
                    <SwitcherRow
                      key={index}
                      row={row}
                      depth={index}
                      active={index === state.depth}
                      onTileClick={onTileClick}
                    />
                  ),
                )}
          </div>
        </div>
        <PreviewPopover preview={state.preview} maxWidth={previewRoom.width} maxHeight={previewRoom.height} />
      </div>
    </div>
  );
}
