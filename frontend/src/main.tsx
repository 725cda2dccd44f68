import './frame/dictionaries';
import './styles.css';
import './frame/frame.css';
import './dialogs.css';
import { boot } from './boot';

const root = document.getElementById('root');
if (root) boot(root);
