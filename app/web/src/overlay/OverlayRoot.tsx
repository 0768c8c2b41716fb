import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { debugLog, SNAPSHOT_EVENT, useBridge, type ShellEvent } from '../bridge';
import { EMPTY_SWITCHER_STATE, newSnapshotMemory, takeSnapshot, type SwitcherStateDto } from '../state';
import { keyAction } from './keys';
import { SwitcherOverlay } from './SwitcherOverlay';


export function OverlayRoot(props: { rootClass: string }) {
  const bridge = useBridge();
  const [switcherState, setSwitcherState] = useState<SwitcherStateDto>(EMPTY_SWITCHER_STATE);
  const memory = useRef(newSnapshotMemory());

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let unmounted = false;
    bridge
      .listen<unknown>(SNAPSHOT_EVENT, (event: ShellEvent<unknown>) => {
        try {
          setSwitcherState(takeSnapshot(event.payload, memory.current));
        } catch (error) {
          debugLog(bridge, 'switcher://state handler threw, this push was dropped: ', error);
        }
      })
      .then(
        (stop) => {
          if (unmounted) stop();
          else unlisten = stop;
        },
        (error) => debugLog(bridge, 'listen(switcher://state) rejected: ', error),
      );
    return () => {
      unmounted = true;
      unlisten?.();
    };
  }, [bridge]);

  const overlayKeyDown = useCallback(
    (event: KeyboardEvent) => {
      const action = keyAction(event.key, event.shiftKey);
      if (!action) return;
      if (action.preventDefault) event.preventDefault();
      bridge.invoke(action.command).catch(() => undefined);
    },
    [bridge],
  );

  return (
    <main class={props.rootClass} tabIndex={-1} onKeyDown={overlayKeyDown}>
      <SwitcherOverlay state={switcherState} />
    </main>
  );
}
