import { Component, type ComponentChildren } from 'preact';
import {
  MinimizedGroupIcon,
  PinnedIcon,
  SpaceIcon,
  SpacesModeIcon,
  WindowsModeIcon,
} from '../icons';
import type { EntryDto } from '../state';
import { labelInitial } from './layout';

export interface SwitcherTileProps {
  entry: EntryDto;
  selected: boolean;
  active: boolean;
  size: number;
  /** Receives the tile's element; the row works out its index from it. */
  onClick: (tile: HTMLElement) => void;
}

export function tileClass(entry: EntryDto, selected: boolean, active: boolean): string {
  const classes = ['tile'];
  if (selected) classes.push('tile-selected');
  if (selected && active) classes.push('tile-selected-active');
  if (entry.minimized) classes.push('tile-minimized');
  if (entry.isMinimizedGroup) classes.push('tile-minimized-group');
  if (entry.isOtherGroup) classes.push('tile-other-group');
  if (entry.isPinned) classes.push('tile-pinned');
  if (entry.isModeGroup) classes.push('tile-mode-group');
  if (entry.isSpace) classes.push('tile-space');
  if (entry.isSpaceGroup) classes.push('tile-space-group');
  if (entry.spaceClusterStart) classes.push('tile-space-cluster-start');
  if (entry.id.startsWith('tab::')) classes.push('tile-tab');
  return classes.join(' ');
}

function Fallback(props: { kind?: string; children: ComponentChildren }) {
  const classes = props.kind ? `tile-icon-fallback tile-icon-fallback-${props.kind}` : 'tile-icon-fallback';
  return <div class={classes}>{props.children}</div>;
}

function TileIcon({ entry }: { entry: EntryDto }) {
  if (entry.icon) return <img src={entry.icon} alt="" draggable={false} />;
  if (entry.isMinimizedGroup) {
    return (
      <Fallback kind="minimized">
        <MinimizedGroupIcon class="tile-minimized-icon" />
      </Fallback>
    );
  }
  if (entry.isPinned) {
    return (
      <Fallback kind="pinned">
        <PinnedIcon class="tile-pinned-icon" />
      </Fallback>
    );
  }
  if (entry.isModeGroup) {
    const Icon = entry.label === 'Spaces' ? SpacesModeIcon : WindowsModeIcon;
    return (
      <Fallback kind="mode">
        <Icon class="tile-mode-icon" />
      </Fallback>
    );
  }
  if (entry.isSpace) {
    return (
      <Fallback kind="space">
        <SpaceIcon class="tile-space-icon" />
      </Fallback>
    );
  }
  return <Fallback>{labelInitial(entry.label)}</Fallback>;
}

function TileBadge({ entry }: { entry: EntryDto }) {
  if (entry.appIcon) return <img class="tile-app-badge" src={entry.appIcon} alt="" draggable={false} />;
  if (entry.isSpaceGroup) {
    return (
      <div class="tile-space-group-badge" title="These windows share a Space">
        <SpaceIcon />
      </div>
    );
  }
  return null;
}

function TileView({ entry, selected, active, size, onClick }: SwitcherTileProps) {
  return (
    <div
      class={tileClass(entry, selected, active)}
      style={{ '--tile-size': `${size}px` }}
      data-entry-id={entry.id}
      onClick={(event) => onClick(event.currentTarget)}
    >
      <div class="tile-icon-frame" style={{ width: `${size}px`, height: `${size}px` }}>
        <div class="tile-icon">
          <TileIcon entry={entry} />
        </div>
        <TileBadge entry={entry} />
      </div>
      <div class="tile-expand-indicator" title="Press Down to drill in">
        {entry.isGroup ? '\u25BE' : '\u00A0'}
      </div>
      <div class="tile-label" style={{ maxWidth: `${size + 28}px` }}>
        {entry.label}
      </div>
    </div>
  );
}

const DRAWN_FIELDS = [
  'id',
  'icon',
  'appIcon',
  'label',
  'isGroup',
  'minimized',
  'isMinimizedGroup',
  'isOtherGroup',
  'isPinned',
  'isModeGroup',
  'isSpace',
  'isSpaceGroup',
  'spaceClusterStart',
] as const satisfies ReadonlyArray<keyof EntryDto>;

/** Whether a tile draws the same for both props; the click handler is read at click time. */
export function sameTile(a: SwitcherTileProps, b: SwitcherTileProps): boolean {
  if (a.selected !== b.selected || a.active !== b.active || a.size !== b.size) return false;
  return a.entry === b.entry || DRAWN_FIELDS.every((field) => a.entry[field] === b.entry[field]);
}

/** A tile that skips re-rendering unless something it draws changed. */
export class SwitcherTile extends Component<SwitcherTileProps> {
  override shouldComponentUpdate(next: SwitcherTileProps): boolean {
    return !sameTile(this.props, next);
  }

  override render(props: SwitcherTileProps) {
    return <TileView {...props} />;
  }
}
