import { StubPanel } from '../stub';
import type { ConfirmScope } from '../log/ContactTable';
import type { QsoView, Request } from '../types';

export interface ConfirmationDialogProps {
  listener: boolean;
  rows: QsoView[];
  scope: ConfirmScope | null;
  run: (request: Request) => Promise<unknown>;
  onSettings: () => void;
}

export function ConfirmationDialog(_props: ConfirmationDialogProps) {
  return <StubPanel name="ConfirmationDialog" />;
}
