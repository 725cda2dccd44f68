import { useState, type FormEvent, type ReactNode } from 'react';
import { RecoveryRestoreForm } from '../devices/RecoveryRestoreForm';
import { translate } from '../language';
import { BrandMark } from '../shared';
import type { RequestOf, Run } from '../api';

// A default name for this computer from the web view's user agent, in the interface language.
export function guessComputerName(agent: string = globalThis.navigator?.userAgent ?? ''): string {
  if (agent.includes('Macintosh') || agent.includes('Mac OS X')) return 'Mac';
  if (agent.includes('Windows')) return translate('Komputer z Windows');
  if (agent.includes('Linux')) return translate('Komputer z Linuksem');
  return translate('Mój komputer');
}

type Choice = 'new' | 'join' | 'recover';

export interface WelcomeScreenProps {
  busy: boolean;
  run: Run;
  onJoinedSetup: () => void;
  another?: boolean;
}

const ICONS: Record<Choice, ReactNode> = {
  new: <path d="M4 4h11l5 5v11H4z M15 4v5h5 M12 11v6 M9 14h6" />,
  join: <path d="M3 5h12v9H3z M7 18h4 M9 14v4 M17 9h4v10h-6 M19 16v0" />,
  recover: <path d="M12 3l7 3v5c0 5-3 8-7 10-4-2-7-5-7-10V6z M9 12l2 2 4-4" />,
};

// The first-run screen: a new logbook, joining this computer to one, or recovering one.
export function WelcomeScreen({ busy, run, onJoinedSetup, another = false }: WelcomeScreenProps) {
  const [choice, setChoice] = useState<Choice>('new');
  const [logbook, setLogbook] = useState('');
  const [listener, setListener] = useState(false);
  const [computer, setComputer] = useState(() => guessComputerName());

  const choices: Array<{ id: Choice; title: string; note: string }> = [
    {
      id: 'new',
      title: translate('Zakładam dziennik'),
      note: another ? translate('Ten komputer będzie jego pierwszym.') : translate('Pierwszy komputer z vantrelem.'),
    },
    {
      id: 'join',
      title: translate('Dołączam ten komputer'),
      note: another
        ? translate('Dziennik jest już prowadzony na innym komputerze, np. klubowym.')
        : translate('Dziennik mam już na innym komputerze.'),
    },
    { id: 'recover', title: translate('Odzyskuję dziennik'), note: translate('Mam pakiet odzyskiwania i jego hasło.') },
  ];

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || !computer.trim()) return;
    const join = choice === 'join';
    const typed = logbook.trim();
    const request: RequestOf<'init'> = {
      command: 'init',
      name: computer.trim(),
      join_device: join,
      logbook: join ? null : typed || (another ? null : translate('Osobisty')),
      listener: join ? false : listener,
    };
    run(request).then(
      () => {
        if (join) onJoinedSetup();
      },
      () => {},
    );
  };

  const keyItem = (
    <li>
      <strong>{translate('Klucz tego komputera.')}</strong>{' '}
      {translate('Zostaje tylko na nim, w systemowym magazynie kluczy.')}
    </li>
  );

  return (
    <section className="panel welcome">
      <header className="welcome-hero">
        <BrandMark className="about-logo" size={64} />
        <h2>{another ? translate('Kolejny dziennik') : translate('Witaj w Vantrelu')}</h2>
        <p>
          {another
            ? translate('Na przykład stacji klubowej albo znaku okolicznościowego.')
            : translate('Twój dziennik łączności — na Twoich komputerach, bez konta w chmurze.')}
        </p>
      </header>
      <div className="welcome-choices" role="radiogroup" aria-label={translate('Od czego zaczynasz')}>
        {choices.map((c) => (
          <label key={c.id} className={`welcome-choice${choice === c.id ? ' chosen' : ''}`}>
            <input
              type="radio"
              name="setup"
              value={c.id}
              checked={choice === c.id}
              disabled={busy}
              onChange={() => setChoice(c.id)}
            />
            <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.6">
              {ICONS[c.id]}
            </svg>
            <strong>{c.title}</strong>
            <small>{c.note}</small>
          </label>
        ))}
      </div>
      {choice === 'recover' ? (
        <RecoveryRestoreForm busy={busy} run={run} onRestored={onJoinedSetup} computer={computer} />
      ) : (
        <form className="welcome-form" onSubmit={submit}>
          <fieldset disabled={busy}>
            <div className="welcome-fields">
              {choice !== 'join' && (
                <label>
                  {translate('Nazwa dziennika')}
                  <input
                    maxLength={64}
                    required={another}
                    value={logbook}
                    placeholder={another ? translate('np. Klub SO7MWD') : translate('Osobisty')}
                    onChange={(e) => setLogbook(e.target.value)}
                  />
                  <small>
                    {another
                      ? translate('Widoczna na wszystkich urządzeniach tego dziennika.')
                      : translate('Na przykład Twój znak. Widoczna na wszystkich Twoich komputerach.')}
                  </small>
                </label>
              )}
              <label>
                {translate('Nazwa tego komputera')}
                <input
                  maxLength={64}
                  required
                  value={computer}
                  placeholder={translate('np. Laptop terenowy')}
                  onChange={(e) => setComputer(e.target.value)}
                />
                <small>{translate('Po niej rozpoznasz go na liście urządzeń i przy parowaniu.')}</small>
              </label>
            </div>
            {choice !== 'join' && (
              <label className="welcome-listener">
                <input type="checkbox" checked={listener} onChange={(e) => setListener(e.target.checked)} />{' '}
                {translate('Dziennik nasłuchowca (SWL)')}
                <small>
                  {translate(
                    'Stacje słyszane, nie zrobione — pod numerem nasłuchowca, np. SO7-40912. Rodzaju dziennika nie zmienisz później.',
                  )}
                </small>
              </label>
            )}
            <ul className="welcome-creates" aria-label={translate('Co powstanie')}>
              {choice === 'join' ? (
                <>
                  {keyItem}
                  <li>
                    <strong>{translate('Dziennik')}</strong>{' '}
                    {translate('— z nazwą i łącznościami — przyjdzie z komputera, z którym go sparujesz kodem.')}
                  </li>
                </>
              ) : (
                <>
                  <li>
                    <strong>{translate('Dziennik z Twoim kluczem.')}</strong>{' '}
                    {translate(
                      'Nim potwierdzasz swoje łączności innym krótkofalowcom. Zabezpiecz go pakietem odzyskiwania w Ustawieniach.',
                    )}
                  </li>
                  {keyItem}
                </>
              )}
            </ul>
            <button type="submit" className="primary welcome-submit" disabled={!computer.trim()}>
              {busy
                ? translate('Tworzenie kluczy…')
                : choice === 'join'
                  ? translate('Przygotuj do parowania')
                  : translate('Załóż dziennik')}
            </button>
          </fieldset>
        </form>
      )}
    </section>
  );
}
