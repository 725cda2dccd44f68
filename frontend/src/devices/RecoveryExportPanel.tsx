import { useState, type FormEvent } from 'react';
import { errorText, saveRecovery } from '../bridge';
import { translate } from '../language';

export interface RecoveryExportPanelProps {
  busy: boolean;
}

// The backend refuses shorter ones; the form does not offer them.
export const MIN_PASSPHRASE = 12;

// The notice names the file, not the folder it went to.
const fileName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

// Seals the collection's administrator key under a passphrase into a file the operator picks.
export function RecoveryExportPanel({ busy }: RecoveryExportPanelProps) {
  const [passphrase, setPassphrase] = useState('');
  const [repeat, setRepeat] = useState('');
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<{ path: string; fingerprint: string } | null>(null);
  const [error, setError] = useState('');

  const differ = repeat !== '' && repeat !== passphrase;
  const ready = !busy && !saving && passphrase.length >= MIN_PASSPHRASE && repeat === passphrase;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    setSaving(true);
    setError('');
    try {
      const reply = await saveRecovery(passphrase);
      if (reply) {
        setSaved({ path: reply.path, fingerprint: reply.header.fingerprint });
        setPassphrase('');
        setRepeat('');
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <form className="recovery-export" onSubmit={(event) => void submit(event)}>
      <p>
        {translate(
          'Jedyny klucz, którego nie da się wytworzyć ponownie. Bez niego dziennik działa dalej na wszystkich komputerach, ale nikt już nie doda kolejnego ani nie odłączy skradzionego. Pakiet',
        )}{' '}
        <strong>{translate('nie zawiera łączności')}</strong> {translate('— te chroni drugi komputer albo eksport ADIF.')}
      </p>
      <label>
        <span>{translate('Hasło · co najmniej 12 znaków')}</span>
        <input
          type="password"
          autoComplete="new-password"
          value={passphrase}
          onChange={(event) => setPassphrase(event.target.value)}
        />
      </label>
      <label>
        <span>{translate('Powtórz hasło')}</span>
        <input type="password" autoComplete="new-password" value={repeat} onChange={(event) => setRepeat(event.target.value)} />
      </label>
      {differ && (
        <p className="warning" role="alert">
          {translate('Hasła się różnią.')}
        </p>
      )}
      <p className="hint">
        {translate('Zapomnianego hasła nie da się obejść. Plik trzymaj poza tym komputerem, osobno od hasła.')}
      </p>
      <button type="submit" className="primary" disabled={!ready}>
        {translate('Zapisz pakiet…')}
      </button>
      {error && (
        <p className="warning" role="alert">
          {error}
        </p>
      )}
      {saved && (
        <p className="success" role="status">
          {translate('Zapisano')} <code>{fileName(saved.path)}</code>
          {translate('. Odcisk dziennika:')} <code className="fingerprint">{saved.fingerprint}</code>.
        </p>
      )}
    </form>
  );
}
