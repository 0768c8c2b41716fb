// The program's commands that this page invokes, with their argument keys and
// results, so a misspelt name or key fails the type check instead of the call.

type NoArgs = Record<string, never>;

export interface CommandTable {
  debug_log: { args: { message: string }; result: null };
  vm_test_render_ack: { args: { selection: string }; result: null };
  switcher_next: { args: NoArgs; result: null };
  switcher_prev: { args: NoArgs; result: null };
  switcher_expand: { args: NoArgs; result: null };
  switcher_collapse: { args: NoArgs; result: null };
  switcher_dismiss: { args: NoArgs; result: null };
  switcher_cancel: { args: NoArgs; result: null };
  switcher_select_at: { args: { depth: number; index: number }; result: null };
  switcher_activate_at: { args: { depth: number; index: number }; result: null };
  overlay_safe_top: { args: NoArgs; result: number };
  open_screen_recording_settings: { args: NoArgs; result: null };
}

export type CommandName = keyof CommandTable;
export type CommandArgs<K extends CommandName> = CommandTable[K]['args'];
export type CommandResult<K extends CommandName> = CommandTable[K]['result'];

/** The argument list of `invoke`: nothing for a command without arguments. */
export type ArgsParam<K extends CommandName> = CommandArgs<K> extends NoArgs ? [] : [CommandArgs<K>];

/** Commands the switcher overlay sends without arguments. */
export type SwitcherMove =
  | 'switcher_next'
  | 'switcher_prev'
  | 'switcher_expand'
  | 'switcher_collapse'
  | 'switcher_dismiss'
  | 'switcher_cancel';
