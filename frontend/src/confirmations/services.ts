// The panels of the online services that the confirmation dialog hosts on their own tabs. A
// service gets its tab once its panel is registered here; until then the dialog leaves it out.
import type { ComponentType } from 'react';
import type { ConfirmScope } from '../log/ContactTable';
import type { QsoView, Run } from '../types';
import { EqslMethodPanel } from './EqslPanels';
import type { ServiceMethod } from './logic';
import { LotwMethodPanel } from './LotwPanels';
import { QrzMethodPanel } from './QrzPanels';
import { QRZ_WEB_NAME } from './qrz';

export interface MethodPanelProps {
  rows: QsoView[];
  scope: ConfirmScope | null;
  // The gate that does not raise the frame's error line.
  run: Run;
  // The dialog is running one of its own actions.
  busy: boolean;
  // Runs an action as the dialog's own: one at a time, its failure in the dialog's error line.
  guard: (action: () => Promise<void>) => Promise<void>;
  // Closes the dialog and shows the settings page.
  onSettings: () => void;
  // The connected QRZ logbooks' callsigns, as the dialog loaded them when it opened.
  qrzLogbooks: string[];
}

export interface ServiceMethodPanel {
  // The tab's label, shown through the translation.
  label: string;
  panel: ComponentType<MethodPanelProps>;
}

export const SERVICE_METHODS: Partial<Record<ServiceMethod, ServiceMethodPanel>> = {
  qrz: { label: QRZ_WEB_NAME, panel: QrzMethodPanel },
  eqsl: { label: 'eQSL', panel: EqslMethodPanel },
  lotw: { label: 'LoTW', panel: LotwMethodPanel },
};
