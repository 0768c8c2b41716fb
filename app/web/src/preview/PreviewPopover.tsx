// The preview under the switcher panel: a window image, a Space's layout, or
// why there is none.

import { useBridge } from '../bridge';
import { NoPreviewIcon } from '../icons';
import { IS_WINDOWS } from '../platform';
import type { PreviewDto, SpaceTileDto } from '../state';
import { fitImage, layoutSpace } from './geometry';

export interface PreviewPopoverProps {
  preview: PreviewDto;
  maxWidth: number;
  maxHeight: number;
}

export function PreviewPopover({ preview, maxWidth, maxHeight }: PreviewPopoverProps) {
  switch (preview.status) {
    case 'disabled':
      return null;
    case 'needsScreenRecordingPermission':
      return <PermissionNeeded />;
    case 'unavailable':
      return <EmptyPopover label="No preview available" />;
    case 'spaceReady':
      return <SpacePreview tiles={preview.tiles ?? []} maxWidth={Math.floor(maxWidth)} maxHeight={Math.floor(maxHeight)} />;
    default: {
      const ready = preview as { dataUri?: string; width?: number; height?: number };
      const size = fitImage(ready.width ?? 0, ready.height ?? 0, maxWidth, maxHeight);
      return (
        <div class="preview-popover">
          <img
            class="preview-popover-image"
            src={ready.dataUri}
            alt=""
            draggable={false}
            style={{ width: `${size.width}px`, height: `${size.height}px` }}
          />
        </div>
      );
    }
  }
}

function EmptyPopover(props: { label: string }) {
  return (
    <div class="preview-popover preview-popover-empty">
      <NoPreviewIcon class="preview-popover-empty-icon" />
      <span class="preview-popover-empty-label">{props.label}</span>
    </div>
  );
}

function PermissionNeeded() {
  const bridge = useBridge();
  if (IS_WINDOWS) return <EmptyPopover label="No preview available" />;
  const openSettings = () => {
    bridge.invoke('open_screen_recording_settings').catch(() => undefined);
  };
  return (
    <div class="preview-popover preview-popover-empty">
      <NoPreviewIcon class="preview-popover-empty-icon" />
      <span class="preview-popover-empty-label">
        Screen Recording permission needed for previews.{' '}
        <button type="button" class="preview-popover-empty-link" onClick={openSettings}>
          Open Settings
        </button>
      </span>
    </div>
  );
}

export interface SpacePreviewProps {
  tiles: SpaceTileDto[];
  maxWidth: number;
  maxHeight: number;
}

export function SpacePreview({ tiles, maxWidth, maxHeight }: SpacePreviewProps) {
  if (tiles.length === 0) return <EmptyPopover label="This Space has no open windows" />;
  const layout = layoutSpace(tiles, maxWidth, maxHeight);
  return (
    <div class="preview-popover preview-popover-space" style={{ width: `${layout.width}px`, height: `${layout.height}px` }}>
      {layout.tiles.map((placed) => (
        <div
          key={placed.tile.windowId}
          class={placed.tile.dataUri ? 'preview-space-tile' : 'preview-space-tile preview-space-tile-empty'}
          style={{
            left: `${placed.left}px`,
            top: `${placed.top}px`,
            width: `${placed.width}px`,
            height: `${placed.height}px`,
          }}
        >
          {placed.tile.dataUri && <img src={placed.tile.dataUri} alt="" draggable={false} />}
        </div>
      ))}
    </div>
  );
}
