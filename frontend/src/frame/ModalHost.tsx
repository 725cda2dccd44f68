import { useState, type MutableRefObject } from 'react';
import { translate } from '../language';
import { WorkspaceModal } from '../shared';
import { CabrilloDialog, ConfirmationDialog } from './screens';
import type { Run } from '../api';
import type { ConfirmScope } from '../types/confirmations';
import type { QsoView } from '../types/log';
import type { Snapshot } from '../types/snapshot';

export type Confirmation = { rows: QsoView[]; scope: ConfirmScope | null };

// Which of the frame's dialogs over the workspace is open.
export function useModalHost() {
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [cabrilloOpen, setCabrilloOpen] = useState(false);
  return { confirmation, setConfirmation, cabrilloOpen, setCabrilloOpen };
}
export type ModalHostState = ReturnType<typeof useModalHost>;

export interface ModalHostProps {
  modals: ModalHostState;
  snapshot: Snapshot | null;
  run: Run;
  // A confirmation in progress keeps its dialog open.
  busyRef: MutableRefObject<boolean>;
  // The log reads its rows again once the confirmations are closed.
  onConfirmationsClosed: () => void;
  onSettings: () => void;
}

// The dialogs the log opens over the workspace: the Cabrillo export and the confirmations.
export function ModalHost({ modals, snapshot, run, busyRef, onConfirmationsClosed, onSettings }: ModalHostProps) {
  const { confirmation, setConfirmation, cabrilloOpen, setCabrilloOpen } = modals;
  return (
    <>
      {cabrilloOpen && (
        <WorkspaceModal title={translate('Zawody · Cabrillo')} className="cabrillo-modal" onClose={() => setCabrilloOpen(false)}>
          <CabrilloDialog />
        </WorkspaceModal>
      )}
      {confirmation && snapshot && (
        <WorkspaceModal
          title={confirmation.rows.length > 0 || confirmation.scope ? translate('Potwierdź łączności') : translate('Potwierdzenia')}
          className="confirmation-modal"
          onClose={() => {
            if (busyRef.current) return;
            setConfirmation(null);
            onConfirmationsClosed();
          }}
        >
          <ConfirmationDialog
            listener={snapshot.listener}
            rows={confirmation.rows}
            scope={confirmation.scope}
            run={run}
            onSettings={() => {
              setConfirmation(null);
              onSettings();
            }}
          />
        </WorkspaceModal>
      )}
    </>
  );
}
