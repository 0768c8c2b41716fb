import { describe, expect, it } from 'vitest';
import { keyAction } from '../../src/overlay/keys';

describe('overlay keys', () => {
  it.each([
    ['Tab', false, 'switcher_next', true],
    ['Tab', true, 'switcher_prev', true],
    ['ArrowRight', false, 'switcher_next', false],
    ['ArrowRight', true, 'switcher_next', false],
    ['ArrowLeft', false, 'switcher_prev', false],
    ['ArrowLeft', true, 'switcher_prev', false],
    ['ArrowDown', false, 'switcher_expand', true],
    ['ArrowDown', true, 'switcher_expand', true],
    ['ArrowUp', false, 'switcher_collapse', true],
    ['Enter', false, 'switcher_dismiss', false],
    ['Escape', false, 'switcher_cancel', false],
  ] as const)('%s (shift %s) sends %s', (key, shift, command, preventDefault) => {
    expect(keyAction(key, shift)).toEqual({ command, preventDefault });
  });

  it.each(['a', ' ', 'Backspace', 'Shift', 'tab', 'PageDown'])('%j is ignored', (key) => {
    expect(keyAction(key, false)).toBeNull();
  });
});
