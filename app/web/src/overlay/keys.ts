// The overlay's keys and the commands they send.

import type { SwitcherMove } from '../bridge';

export interface KeyAction {
  command: SwitcherMove;
  preventDefault: boolean;
}

/** The command for a key name, or null for keys the overlay ignores. Shift only turns Tab around. */
export function keyAction(key: string, shiftKey: boolean): KeyAction | null {
  switch (key) {
    case 'Tab':
      return { command: shiftKey ? 'switcher_prev' : 'switcher_next', preventDefault: true };
    case 'ArrowRight':
      return { command: 'switcher_next', preventDefault: false };
    case 'ArrowLeft':
      return { command: 'switcher_prev', preventDefault: false };
    case 'ArrowDown':
      return { command: 'switcher_expand', preventDefault: true };
    case 'ArrowUp':
      return { command: 'switcher_collapse', preventDefault: true };
    case 'Enter':
      return { command: 'switcher_dismiss', preventDefault: false };
    case 'Escape':
      return { command: 'switcher_cancel', preventDefault: false };
    default:
      return null;
  }
}
