export { QrzLogbookPanel } from '../confirmations/QrzLogbookPanel';

export { EqslAccountsPanel } from '../confirmations/EqslAccountsPanel';

export { LotwAccountsPanel } from '../confirmations/LotwAccountsPanel';
