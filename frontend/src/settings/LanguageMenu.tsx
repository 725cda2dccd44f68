import { StubPanel } from '../stub';

export interface LanguageMenuProps {
  // The open section, reopened after the language change.
  page: string;
}

export function LanguageMenu(_props: LanguageMenuProps) {
  return <StubPanel name="LanguageMenu" />;
}
