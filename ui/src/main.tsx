import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { pushStoredAcceptInApp } from './settings/stores';
import { installAutomationHook } from './testing/automation';
import './index.css';

// Once per start: the core's proposals switch follows the user's last choice.
pushStoredAcceptInApp();
installAutomationHook();

const root = document.getElementById('root');
if (root === null) throw new Error('the page has no #root element');
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
