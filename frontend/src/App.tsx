import { useEffect, useState } from 'react';
import { errorText, listenChanged, listenUntil, logbooks, OUTSIDE_DESKTOP, inDesktop, type LogbookInfo } from './bridge';
import { translate } from './language';
import { VERSION } from './version';

// A plain placeholder until the application frame exists: it shows the logbooks and keeps
// them current as the backend reports changes.
export function App() {
  const [books, setBooks] = useState<LogbookInfo[]>([]);
  const [error, setError] = useState('');

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () =>
      logbooks().then(
        (list) => alive && (setBooks(list), setError('')),
        (failure) => alive && setError(errorText(failure)),
      );
    void read();
    const stop = listenUntil(
      listenChanged(() => {
        clearTimeout(timer);
        timer = setTimeout(read, 100);
      }),
    );
    return () => {
      alive = false;
      clearTimeout(timer);
      stop();
    };
  }, []);

  return (
    <main className="placeholder">
      <header>
        <h1>vantrel</h1>
        <p className="tagline">{translate('Twój log, Twoje urządzenia')}</p>
      </header>
      {inDesktop() ? (
        <section aria-labelledby="logbooks-heading">
          <h2 id="logbooks-heading">{translate('Dzienniki')}</h2>
          <ul>
            {books.map((book) => (
              <li key={book.id}>
                {book.name ?? translate('Nowy dziennik')}
                {book.active ? ` · ${translate('aktywny')}` : ''}
                {book.unreadable ? ` · ${translate('nieczytelny')}` : ''}
              </li>
            ))}
          </ul>
          <p>{translate('Interfejs jest w przygotowaniu.')}</p>
        </section>
      ) : (
        <p role="alert">{translate(OUTSIDE_DESKTOP)}</p>
      )}
      {error && <p role="alert">{error}</p>}
      <footer>{VERSION}</footer>
    </main>
  );
}
