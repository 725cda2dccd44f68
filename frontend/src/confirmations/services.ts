// The panels of the online services that the confirmation dialog hosts on their own tabs. A
// service gets its tab once its panel is registered here; until then the dialog leaves it out.
import type { ComponentType } from 'react';
import { EqslMethodPanel } from './EqslPanels';
import type { MethodPanelProps } from './methodPanel';
import type { ServiceMethod } from './confirmationModel';
import { LotwMethodPanel } from './LotwPanels';
import { QrzMethodPanel } from './QrzPanels';
import { QRZ_WEB_NAME } from './qrz';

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
