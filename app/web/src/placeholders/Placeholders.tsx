// The settings and live-preview windows get their views later; until then
// their roots only mark the window they belong to.

export function SettingsRoot(props: { rootClass: string }) {
  return <main class={props.rootClass} data-view="settings" />;
}

export function LivePreviewRoot(props: { rootClass: string }) {
  return <main class={props.rootClass} data-view="live_preview" />;
}
