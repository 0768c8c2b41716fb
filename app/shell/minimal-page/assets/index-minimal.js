// Stands in for the page until the real one is built: shows the window label.
const shell = globalThis.__korvelShell;
const label = shell && typeof shell.label === 'string' ? shell.label : '';
const root = document.getElementById('root');
if (root) {
  const main = document.createElement('main');
  main.className = 'app-root';
  main.dataset.label = label;
  main.textContent = label || '(no window label)';
  root.appendChild(main);
}
