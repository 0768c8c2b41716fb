import { render } from 'preact';
import { BridgeProvider, connectShell } from './bridge';
import { ViewRouter } from './ViewRouter';
import './styles/page.css';
import './styles/overlay.css';
import './styles/preview.css';
import './styles/windows.css';

const root = document.getElementById('root');
if (root) {
  render(
    <BridgeProvider bridge={connectShell()}>
      <ViewRouter />
    </BridgeProvider>,
    root,
  );
}
