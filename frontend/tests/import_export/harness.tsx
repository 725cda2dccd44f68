// A page that opens the import and Cabrillo dialogs and the ADIF export the way the log table
// does: the import button picks a file and opens the dialog with the snapshot's presets, the
// Cabrillo entry opens the frame's modal, the export entry saves through the shell.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import type { Run } from '../../src/api';
import { errorText, pickAdif, sendRequest } from '../../src/bridge';
import { GateContext } from '../../src/kit/gate';
import { translate } from '../../src/language';
import { WorkspaceModal } from '../../src/shared';
import { CabrilloDialog } from '../../src/import-export/CabrilloDialog';
import { exportAdif } from '../../src/import-export/exportAdif';
import { ImportDialog } from '../../src/import-export/ImportDialog';
import { InterruptedImport } from '../../src/import-export/InterruptedImport';
import type { ImportNote } from '../../src/types/files';
import { registerDictionaries } from '../../src/frame/dictionaries';
import { applyTheme, readTheme } from '../../src/kit/theme';
import '../../src/styles.css';

// The language and theme the test chose (in localStorage), as the program starts them.
registerDictionaries();
applyTheme(readTheme());

function Harness() {
  const [path, setPath] = useState<string | null>(null);
  const [presets, setPresets] = useState<{ id: string; name: string }[]>([]);
  const [reloads, setReloads] = useState(0);
  const [cabrillo, setCabrillo] = useState(false);
  const [message, setMessage] = useState('');
  const [note, setNote] = useState<ImportNote | undefined>(undefined);
  return (
    <main>
      <InterruptedImport note={note} />
      <button
        type="button"
        onClick={async () => {
          try {
            setNote((await sendRequest({ command: 'snapshot' })).import_note);
          } catch (e) {
            setMessage(errorText(e));
          }
        }}
      >
        snapshot
      </button>
      <button
        type="button"
        title={translate('Import ADIF')}
        aria-label={translate('Import ADIF…')}
        onClick={async () => {
          try {
            const picked = await pickAdif();
            if (!picked) return;
            const snapshot = await sendRequest({ command: 'snapshot' });
            setPresets(Array.isArray(snapshot.presets) ? snapshot.presets : []);
            setPath(picked);
          } catch (e) {
            setMessage(errorText(e));
          }
        }}
      >
        ADIF
      </button>
      <button type="button" onClick={() => setCabrillo(true)}>
        {translate('Zawody · Cabrillo…')}
      </button>
      <button
        type="button"
        onClick={async () => {
          try {
            const line = await exportAdif([], {}, null);
            if (line) setMessage(line);
          } catch (e) {
            setMessage(errorText(e));
          }
        }}
      >
        export
      </button>
      <p data-testid="reloads">{reloads}</p>
      <p data-testid="message">{message}</p>
      {path && (
        <ImportDialog
          path={path}
          presets={presets}
          onDone={() => setReloads((n) => n + 1)}
          onClose={() => setPath(null)}
        />
      )}
      {cabrillo && (
        <WorkspaceModal title={translate('Zawody · Cabrillo')} onClose={() => setCabrillo(false)}>
          <CabrilloDialog />
        </WorkspaceModal>
      )}
    </main>
  );
}

// The frame's gate, as far as these dialogs need it: the import is the only operation here.
const gate: Run = (request) => sendRequest(request);

createRoot(document.getElementById('root')!).render(
  <GateContext.Provider value={gate}>
    <Harness />
  </GateContext.Provider>,
);
