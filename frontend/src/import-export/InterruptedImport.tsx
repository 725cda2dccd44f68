import { useState } from 'react';
import { translate } from '../language';
import type { ImportNote } from '../types/files';

const SEEN_KEY = 'vantrel.import-note-seen';

function readSeen(): string {
  try {
    return localStorage.getItem(SEEN_KEY) ?? '';
  } catch {
    return '';
  }
}

// An import that closing the program cut short, told above the log (the backend words it) until
// the operator closes the note; closed, the same import is not told again.
export function InterruptedImport({ note }: { note: ImportNote | undefined }) {
  const [seen, setSeen] = useState(readSeen);
  if (!note || note.id === seen) return null;
  return (
    <div className={`page-message import-note${note.completed ? ' success' : ''}`} role="status">
      <span>{note.text}</span>
      <button
        type="button"
        className="quiet"
        aria-label={translate('Zamknij uwagę o imporcie')}
        onClick={() => {
          try {
            localStorage.setItem(SEEN_KEY, note.id);
          } catch {
            // Storage refused: the note goes for this window only.
          }
          setSeen(note.id);
        }}
      >
        ×
      </button>
    </div>
  );
}
