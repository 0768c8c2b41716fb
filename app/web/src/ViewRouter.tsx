// Chooses the window's view once, by its label.

import { useBridge } from './bridge';
import { OverlayRoot } from './overlay/OverlayRoot';
import { LivePreviewRoot, SettingsRoot } from './placeholders/Placeholders';
import { WINDOWS_LOOK } from './platform';

export type ViewName = 'overlay' | 'settings' | 'live_preview';

export function viewForLabel(label: string): ViewName {
  if (label === 'live_preview') return 'live_preview';
  if (label === 'settings') return 'settings';
  return 'overlay';
}

export function rootClassFor(view: ViewName, windowsLook: boolean): string {
  if (!windowsLook) return 'app-root';
  return view === 'settings' ? 'app-root windows-settings-root' : 'app-root windows-switcher-root';
}

export function ViewRouter() {
  const bridge = useBridge();
  const view = viewForLabel(bridge.windowLabel);
  const rootClass = rootClassFor(view, WINDOWS_LOOK);
  switch (view) {
    case 'live_preview':
      return <LivePreviewRoot rootClass={rootClass} />;
    case 'settings':
      return <SettingsRoot rootClass={rootClass} />;
    default:
      return <OverlayRoot rootClass={rootClass} />;
  }
}
