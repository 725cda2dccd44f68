import { useState, type FormEvent } from 'react';
import { pickRecovery } from '../bridge';
import { translate } from '../language';
import type { Run } from '../api';
import type { KitHeader } from '../types/devices';

export interface RecoveryRestoreFormProps {
  busy: boolean;
  run: Run;
  onRestored: () => void;
  computer?: string;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

// "YYYY-MM-DD HH:MM" in local time; the text itself when it is no time.
function localMinute(text: string): string {
  const when = new Date(text);
  if (Number.isNaN(when.getTime())) return text;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())} ${two(when.getHours())}:${two(when.getMinutes())}`;
}

// Makes this computer a new device of the collection a recovery kit holds.
export function RecoveryRestoreForm({ busy, run, onRestored, computer }: RecoveryRestoreFormProps) {
  const [path, setPath] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [name, setName] = useState(() => computer || translate('Ten komputer'));
  const [header, setHeader] = useState<KitHeader | null>(null);

  const choose = async () => {
    try {
      const chosen = await pickRecovery();
      if (chosen === null || chosen === undefined) return;
      setPath(chosen);
      setHeader(null);
      const answer = await run({ command: 'inspect_recovery', path: chosen });
      setHeader(answer);
    } catch {
      setHeader(null);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || !path) return;
    run({ command: 'restore_recovery', path: path.trim(), passphrase, name }).then(
      () => {
        setPassphrase('');
        onRestored();
      },
      () => {},
    );
  };

  return (
    <form className="recovery-restore" onSubmit={submit}>
      <fieldset disabled={busy}>
        <div className="recovery-file">
          <button type="button" onClick={() => void choose()}>
            {path ? translate('Wybierz inny plik…') : translate('Wybierz plik pakietu…')}
          </button>
          {path && <code className="mono">{fileName(path)}</code>}
        </div>
        {header && (
          <p className="message success" role="status">
            {translate('Pakiet kolekcji o odcisku')} <code className="mono">{header.fingerprint}</code>
            {translate(', zapisany')} {localMinute(header.created_at)}.
          </p>
        )}
        <label>
          {translate('Hasło do pakietu')}
          <input
            type="password"
            required
            autoComplete="current-password"
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
          />
        </label>
        <label>
          {translate('Nazwa tego komputera')}
          <input required maxLength={64} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <p className="hint">
          {translate('Ten komputer dostanie')} <strong>{translate('własne, nowe klucze')}</strong>
          {translate(
            ', uprawnione odzyskanym kluczem dziennika. Łączności nie ma w pakiecie — przyjdą z innego komputera przy synchronizacji albo z importu ADIF.',
          )}
        </p>
        <button type="submit" className="primary" disabled={!path}>
          {translate('Odzyskaj dziennik')}
        </button>
      </fieldset>
    </form>
  );
}
