// The word tables of the WhatsApp parser: marker texts in many languages, the words that may stand
// between a date and a time, and the day-period words with the hours each can stand for.
#include "core/whatsapp/detail/word_tables.h"

namespace vellumark::WhatsAppDetail::WordTables {

namespace {

// The entries are lower case and string_view compares bytes, so a message has to be lowered before
// it can equal one: "This message was deleted" already differs at its first letter. Equality gives
// no leeway, so close wordings need entries of their own: "вы удалили это сообщение" stands with
// and without its full stop, and "لقد حذفت هذه الرسالة" stands again with a vowel mark. "nachricht
// gelöscht" is also the tail of "du hast diese nachricht gelöscht", but covers it only in a
// substring search, and such a search would also hit a longer sentence that merely quotes the
// phrase.
const std::string_view kDeleted[] = {
    "this message was deleted",
    "you deleted this message",
    "this message was deleted by an admin",
    "diese nachricht wurde gelöscht",
    "du hast diese nachricht gelöscht",
    "nachricht gelöscht",
    "se eliminó este mensaje",
    "eliminaste este mensaje",
    "mensaje eliminado",
    "ce message a été supprimé",
    "vous avez supprimé ce message",
    "message supprimé",
    "questo messaggio è stato eliminato",
    "hai eliminato questo messaggio",
    "esta mensagem foi apagada",
    "você apagou esta mensagem",
    "mensagem apagada",
    "esta mensagem foi eliminada",
    "eliminou esta mensagem",
    "dit bericht is verwijderd",
    "je hebt dit bericht verwijderd",
    "u hebt dit bericht verwijderd",
    "det här meddelandet raderades",
    "du raderade det här meddelandet",
    "denne meldingen ble slettet",
    "du slettet denne meldingen",
    "denne besked blev slettet",
    "du slettede denne besked",
    "tämä viesti poistettiin",
    "poistit tämän viestin",
    "это сообщение было удалено",
    "вы удалили это сообщение",
    "вы удалили это сообщение.",
    "bu mesaj silindi",
    "bu mesajı sildiniz",
    "ta wiadomość została usunięta",
    "usunięto tę wiadomość",
    "تم حذف هذه الرسالة",
    "لقد حذفت هذه الرسالة",
    "הודעה זו נמחקה",
    "מחקת הודעה זו",
    "このメッセージは削除されました",
    "あなたはこのメッセージを削除しました",
    "이 메시지가 삭제되었습니다",
    "내가 이 메시지를 삭제했습니다",
    "此消息已删除",
    "你删除了此消息",
    "已撤回一条消息",
    "anda menghapus pesan ini",
    "apagou esta mensagem",
    "pesan ini dihapus",
    "tato zpráva byla odstraněna",
    "tato zpráva byla smazána",
    "tuto zprávu jste odstranil/a",
    "tuto zprávu jste smazal/a",
    "ви видалили це повідомлення",
    "вы удалили данное сообщение",
    "данное сообщение удалено",
    "це повідомлення було видалено",
    "أنت حذفت هذه الرسالة",
    "لقد حذَفت هذه الرسالة",
    "आपने यह मैसेज डिलीट किया",
    "यह मैसेज डिलीट कर दिया गया है",
    "ข้อความนี้ถูกลบแล้ว",
    "คุณได้ลบข้อความนี้",
    "このメッセージは削除されました。",
    "このメッセージを削除しました。",
    // Seen in real exports since.
    "este mensaje fue eliminado",
    "pesan ini telah dihapus",
};

// The list is flat: a hit says that something was left out, and only the matched text itself tells
// whether it was a picture, a sound or a contact card. Whole phrases are needed because the second
// word follows the first in gender, as in "imagen omitida" beside "video omitido", and because
// accents count: "vídeo omitido" and "video omitido" are different bytes. Four entries carry angle
// brackets and the others have none, so under equality a text that keeps its brackets can match
// just those four, and a stripped one just the others. Entries may repeat, as "gif omitido" does.
const std::string_view kMediaOmitted[] = {
    "documento omitido",
    "gif omitido",
    "media omitted",
    "image omitted",
    "video omitted",
    "audio omitted",
    "sticker omitted",
    "gif omitted",
    "document omitted",
    "contact card omitted",
    "voice call omitted",
    "ptt omitted",
    "voice message omitted",
    "medien ausgeschlossen",
    "bild weggelassen",
    "video weggelassen",
    "audio weggelassen",
    "sticker weggelassen",
    "gif weggelassen",
    "dokument weggelassen",
    "kontakt weggelassen",
    "multimedia omitido",
    "imagen omitida",
    "video omitido",
    "audio omitido",
    "sticker omitido",
    "gif omitido",
    "documento omitido",
    "médias omis",
    "image omise",
    "vidéo omise",
    "audio omis",
    "sticker omis",
    "gif omis",
    "document omis",
    "media omessi",
    "immagine omessa",
    "video omesso",
    "audio omesso",
    "sticker omesso",
    "gif omessa",
    "documento omesso",
    "mídia oculta",
    "imagem omitida",
    "vídeo omitido",
    "áudio omitido",
    "figurinha omitida",
    "media weggelaten",
    "afbeelding weggelaten",
    "video weggelaten",
    "audio weggelaten",
    "sticker weggelaten",
    "document weggelaten",
    "media utelämnades",
    "bild utelämnades",
    "video utelämnades",
    "ljud utelämnades",
    "medier utelatt",
    "bilde utelatt",
    "video utelatt",
    "lyd utelatt",
    "dokument utelatt",
    "medier udeladt",
    "billede udeladt",
    "lyd udeladt",
    "медиа не включены",
    "изображение не включено",
    "видео не включено",
    "аудио не включено",
    "medya dahil edilmedi",
    "görsel dahil edilmedi",
    "pominięto multimedia",
    "pominięto obraz",
    "未包含媒体文件",
    "省略了图片",
    "省略了视频",
    "已省略音频",
    "已省略图片",
    "已省略视频",
    "省略了音频",
    "メディアなし",
    "画像を省略",
    "動画を省略",
    "音声を省略",
    "미디어 파일 생략됨",
    "사진 생략됨",
    "동영상 생략됨",
    "تم استبعاد الوسائط",
    "تم استبعاد الصورة",
    "<الوسائط مستبعدة>",
    "audio tidak disertakan",
    "contacto não revelado",
    "fiche contact manquante",
    "ficheiro de áudio não revelado",
    "gambar tidak disertakan",
    "gif esclusa",
    "gif não revelada",
    "gif retiré",
    "gif tidak disertakan",
    "gif vynechán",
    "gif отсутствует",
    "gif छोड़ा गया",
    "gif-анімацію пропущено",
    "gifは含まれていません",
    "image absente",
    "imagem não revelada",
    "kartu kontak tidak disertakan",
    "kontaktkarte ausgelassen",
    "nálepka vynechána",
    "obrázek vynechán",
    "scheda contatto omessa",
    "sticker non incluso",
    "sticker não revelado",
    "stiker tidak disertakan",
    "tarjeta de contacto omitida",
    "video tidak disertakan",
    "video vynecháno",
    "vidéo absente",
    "vizitka vynechána",
    "vídeo não revelado",
    "zvukový soubor vynechán",
    "đã bỏ qua hình ảnh",
    "аудиофайл отсутствует",
    "аудіо відсутнє",
    "видео отсутствует",
    "відео відсутнє",
    "зображення відсутнє",
    "изображение отсутствует",
    "картка контакту відсутня",
    "карточка контакта отсутствует",
    "наклейку не додано",
    "стикер не добавлен",
    "تم حذف الملصقات",
    "لم يتم إدراج الصورة",
    "لم يتم إدراج الفيديوهات",
    "لم يتم إدراج المقاطع الصوتية",
    "لم يتم إدراج بطاقة جهة اتصال",
    "لم يتم إدراج صورة gif",
    "ऑडियो हटाई गयी",
    "कॉन्टैक्ट कार्ड छोड़ा गया",
    "फ़ोटो हटाई गई",
    "वीडियो छोड़ा गया",
    "स्टिकर छोड़ा गया",
    "บัตรรายชื่อที่ละเว้น",
    "ละเว้น gif",
    "วิดีโอถูกลบ",
    "ไม่มีรูปภาพ",
    "ไม่มีสติกเกอร์",
    "ไม่มีไฟล์เสียง",
    "スタンプは含まれていません",
    "ビデオは含まれていません",
    "画像は含まれていません",
    "連絡先カードを省略",
    "音声は含まれていません",
    // Seen in real exports since.
    "<media tidak disertakan>",
    "<без медиафайлов>",
    "<رسانه حذف شد>",
};

// WhatsApp writes this note next to the name of an exported file, so the entries hold the note
// alone, with neither the name nor any brackets. Equality with a whole message line would
// therefore fail wherever the name is still in it. Word order varies within one language, "plik
// załączony" beside "załączono plik", so a single keyword in a fixed place can't replace the
// phrases. "příloha" is one everyday noun, which turns up in normal Czech text far more easily
// than "soubor přiložen". A new entry that short widens what a loose search accepts.
const std::string_view kFileAttached[] = {
    "file attached",  "datei angehängt",      "archivo adjunto",  "fichier joint",
    "file allegato",  "arquivo anexado",      "ficheiro anexado", "bestand bijgevoegd",
    "fil bifogad",    "fil vedlagt",          "fil vedhæftet",    "tiedosto liitetty",
    "файл добавлен",  "файл прикреплён",      "dosya eklendi",    "dosya ekli",
    "plik załączony", "załączono plik",       "ملف مرفق",         "קובץ מצורף",
    "ファイルを添付", "添付ファイル",         "첨부된 파일",      "파일 첨부됨",
    "文件已附加",     "已附加文件",           "附件檔案",         "附件文件",
    "ไฟล์แนบ",         "tệp đính kèm",         "đã đính kèm tệp",  "file terlampir",
    "फ़ाइल अटैच की गई", "soubor připojen",      "soubor přiložen",  "příloha",
    "fájl csatolva",  "αρχείο επισυνάπτεται", "прикачен файл",    "arxiu adjunt",
    "fișier atașat",
};

// Unlike the deletion texts, this marker comes after text that is still part of the message, so it
// has to be looked for at the end and the words before it kept. The angle brackets belong to each
// entry: they separate the marker from a sentence that just says the same words, and stripping
// brackets from the input first would stop all the entries from matching. As "<" occurs only at
// the start of an entry, no entry is the tail of another. At most one can end a given text, and
// the order of the table has no effect.
const std::string_view kEdited[] = {
    "<this message was edited>",
    "<message edited>",
    "<this message was edited.>",
    "<edited>",
    "<diese nachricht wurde bearbeitet>",
    "<nachricht bearbeitet>",
    "<se editó este mensaje>",
    "<mensaje editado>",
    "<ce message a été modifié>",
    "<message modifié>",
    "<questo messaggio è stato modificato>",
    "<messaggio modificato>",
    "<esta mensagem foi editada>",
    "<mensagem editada>",
    "<dit bericht is bewerkt>",
    "<bericht bewerkt>",
    "<det här meddelandet redigerades>",
    "<meddelandet redigerades>",
    "<denne meldingen ble redigert>",
    "<meldingen ble redigert>",
    "<denne besked blev redigeret>",
    "<viestiä muokattiin>",
    "<это сообщение было отредактировано>",
    "<сообщение изменено>",
    "<bu mesaj düzenlendi>",
    "<wiadomość edytowana>",
    "<pesan ini diedit>",
};

// Some entries stop in mid-sentence, such as "nachrichten und anrufe sind jetzt mit ende-zu-ende",
// so they fit a notice whatever its remaining words are. A wording that changes before the cut
// needs its own entry: "messages to this group are now secured" and "messages to this group are
// secured" part after "are", and "消息和通话均已进行端到端加密" has one character more in the middle than
// "消息和通话已进行端到端加密". Cutting an entry further back has a price, since a beginning like "messages and
// calls are" could open a sentence that a person wrote.
const std::string_view kEncryptionNotice[] = {
    "messages and calls are end-to-end encrypted",
    "messages to this chat and calls are now secured with end-to-end encryption",
    "messages and calls are now secured",
    "nachrichten und anrufe sind ende-zu-ende-verschlüsselt",
    "nachrichten und anrufe sind jetzt mit ende-zu-ende",
    "los mensajes y las llamadas están cifrados de extremo a extremo",
    "los mensajes y llamadas están cifrados de extremo a extremo",
    "les messages et les appels sont chiffrés de bout en bout",
    "i messaggi e le chiamate sono crittografati end-to-end",
    "as mensagens e chamadas são protegidas com a criptografia de ponta a ponta",
    "as mensagens e as chamadas são protegidas com encriptação de ponta a ponta",
    "berichten en oproepen zijn end-to-end versleuteld",
    "meddelanden och samtal är end-to-end-krypterade",
    "meldinger og samtaler er ende-til-ende-krypterte",
    "beskeder og opkald er end-to-end-krypterede",
    "viestit ja puhelut ovat päästä päähän salattuja",
    "сообщения и звонки защищены сквозным шифрованием",
    "сообщения и звонки зашифрованы",
    "mesajlar ve aramalar uçtan uca şifrelenir",
    "wiadomości i połączenia są szyfrowane end-to-end",
    "rozmowy i wiadomości są szyfrowane",
    "تتم حماية الرسائل والمكالمات بتشفير من طرف إلى طرف",
    "الرسائل والمكالمات مشفرة بين الطرفين",
    "הודעות ושיחות מוצפנות מקצה לקצה",
    "メッセージと通話はエンドツーエンドで暗号化されています",
    "訊息和通話都採用端對端加密",
    "消息和通话均已进行端到端加密",
    "메시지와 통화는 종단 간 암호화",
    "tin nhắn và cuộc gọi được mã hóa đầu cuối",
    "pesan dan panggilan dienkripsi secara end-to-end",
    "zprávy a hovory jsou šifrovány end-to-end",
    "संदेश और कॉल एंड-टू-एंड एन्क्रिप्टेड हैं",
    // Older wordings, seen in real exports.
    "messages to this group are now secured with end-to-end encryption",
    "messages to this group are secured with end-to-end encryption",
    "los mensajes y llamadas en este chat ahora están protegidos con cifrado de extremo a extremo",
    "los mensajes en este grupo ahora están protegidos con cifrado de extremo a extremo",
    "消息和通话已进行端到端加密",
    "此群组中的信息进行了端到端的加密",
    "訊息與通話已受端對端加密保護",
};

// Look-alikes are separate entries: the Latin "o" and the Cyrillic "о" have different bytes, as
// have "a" and "à", so removing one as a repeat would lose a language. Hyphens count too, in "ב-"
// and "-ին". Some words also occur in the day-period tables, and there the place of the word
// matters: "a" is a connector here, while after a time kAfterTime reads it as 000FFF, the hours 0
// to 11. "kl", "ga" and "zeg" stand in kBeforeTime with FFFFFF, which permits every hour, so
// taking them as connectors loses no information about the hour.
const std::string_view kConnectors[] = {
    "klo", "kl",   "um",  "at",    "à",   "às",   "a",    "as",  "las",   "la",  "el",
    "le",  "de",   "o",   "u",     "v",   "ve",   "na",   "no",  "om",    "ob",  "op",
    "ga",  "saat", "lúc", "pukul", "jam", "alle", "ore",  "den", "kello", "о",   "в",
    "во",  "у",    "б",   "ב",     "ב-",  "في",   "στις", "ó",   "h",     "hs",  "hrs",
    "uhr", "ч",    "час", "ن",     "هـ",  "ه",    "tok",  "zeg", "hodź",  "-ին",
};

// The words are kept without dots: "พศ" is the Thai "พ.ศ." and "คศ" is "ค.ศ.", so dots have to be
// removed from a token before it can match. The table gives the words alone, with no offset
// between calendars. Recognising one doesn't convert the year beside it, although the difference
// is large: the Thai year 2567 is 2024 in the common era. "ap" is listed in kAfterTime as well,
// with the morning hours, so the spelling by itself doesn't decide between an era and a day
// period; the place in the stamp has to.
const std::string_view kEraWords[] = {
    "ap", "ah", "be", "ad", "ce", "ပသ", "พศ", "คศ",
};

// The twelve names run in calendar order, so the index plus one is the month number: "محرم" at
// index 0 is month 1, "رمضان" at index 8 is month 9 and "ذوالحجة" at index 11 is month 12. A
// second spelling inserted among them would shift the number of each later month. Names of two
// words are stored without the space, as in "ربيعالأول", so a date must lose its spaces before the
// comparison. The hamza and madda forms of alef count as well: a text with a plain alef in that
// name has different bytes.
const std::string_view kHijriMonths[] = {
    "محرم", "صفر",   "ربيعالأول", "ربيعالآخر", "جمادىالأولى", "جمادىالآخرة",
    "رجب",  "شعبان", "رمضان",     "شوال",      "ذوالقعدة",    "ذوالحجة",
};

// One word, a space and six hexadecimal digits per line.
const char* const kBeforeTime = "am 000FFF\n"
                                "de 000FFF\n"
                                "inthemorning 000FFF\n"
                                "öö 000FFF\n"
                                "ŋdiga 000FFF\n"
                                "πμ 000FFF\n"
                                "ку 000FFF\n"
                                "ص 000FFF\n"
                                "एएम 000FFF\n"
                                "पू 000FFF\n"
                                "फुं 000FFF\n"
                                "फुंनि 000FFF\n"
                                "भोर 000FFF\n"
                                "भ्यागा 000FFF\n"
                                "পূৰ্বাহ্ন 000FFF\n"
                                "ଏଏମ 000FFF\n"
                                "ఎఎమ్ 000FFF\n"
                                "පෙව 000FFF\n"
                                "နံနက် 000FFF\n"
                                "ጥዋት 000FFF\n"
                                "上午 000FFF\n"
                                "上昼 000FFF\n"
                                "上晝 000FFF\n"
                                "凌晨 000FFF\n"
                                "午前 000FFF\n"
                                "早上 000FFF\n"
                                "清晨 000FFF\n"
                                "ꎸꄑ 000FFF\n"
                                "오전 000FFF\n"
                                "du FFF000\n"
                                "pm FFF000\n"
                                "ös FFF000\n"
                                "ɣetrɔga FFF000\n"
                                "μμ FFF000\n"
                                "кх FFF000\n"
                                "م FFF000\n"
                                "अ FFF000\n"
                                "दपेहरा/संजा FFF000\n"
                                "पीएम FFF000\n"
                                "बेलासे FFF000\n"
                                "बेलासेनि FFF000\n"
                                "सांझ FFF000\n"
                                "অপৰাহ্ন FFF000\n"
                                "ପିଏମ FFF000\n"
                                "పిఎమ్ FFF000\n"
                                "පව FFF000\n"
                                "ညနေ FFF000\n"
                                "ከሰዓት FFF000\n"
                                "下午 FFF000\n"
                                "下昼 FFF000\n"
                                "下晝 FFF000\n"
                                "傍晚 FFF000\n"
                                "午後 FFF000\n"
                                "晚上 FFF000\n"
                                "ꁯꋒ FFF000\n"
                                "오후 FFF000\n"
                                "dél 001000\n"
                                "günorta 001000\n"
                                "noon 001000\n"
                                "tushpayti 001000\n"
                                "öğle 001000\n"
                                "тушпайти 001000\n"
                                "түскі 001000\n"
                                "үддунд 001000\n"
                                "կեսօր 001000\n"
                                "मध्यान्ह 001000\n"
                                "நண்பகல் 001000\n"
                                "ഉച്ച 001000\n"
                                "මධ්\u200Dයාහ්නය 001000\n"
                                "မွန်းတည့် 001000\n"
                                "ቀትር 001000\n"
                                "正午 001000\n"
                                "정오 001000\n"
                                "donpar 00F000\n"
                                "دوپہر 00F000\n"
                                "दनपार 00F000\n"
                                "दुपार 00F000\n"
                                "दोप 00F000\n"
                                "ਦੁਪਹਿਰੇ 00F000\n"
                                "နေ့လယ် 00F000\n"
                                "昼 00F000\n"
                                "goizeko 000FC0\n"
                                "səhər 000FC0\n"
                                "таңғы 000FC0\n"
                                "өглөө 000FC0\n"
                                "առավոտյան 000FC0\n"
                                "രാവിലെ 000FC0\n"
                                "උදේ 000FC0\n"
                                "sokall 000FF0\n"
                                "صبح 000FF0\n"
                                "सकाळ 000FF0\n"
                                "सुबह 000FF0\n"
                                "ਸਵੇਰੇ 000FF0\n"
                                "朝 000FF0\n"
                                "este 1C0000\n"
                                "intheevening 1C0000\n"
                                "кешкі 1C0000\n"
                                "орой 1C0000\n"
                                "அந்திமாலை 1C0000\n"
                                "저녁 1C0000\n"
                                "intheafternoon 03F000\n"
                                "öğledensonra 03F000\n"
                                "түстенкейінгі 03F000\n"
                                "өдөр 03F000\n"
                                "ցերեկը 03F000\n"
                                "eguerd 003000\n"
                                "மதியம் 003000\n"
                                "ഉച്ചയ്ക്ക് 003000\n"
                                "දවල් 003000\n"
                                "ga FFFFFF\n"
                                "kl FFFFFF\n"
                                "zeg FFFFFF\n"
                                "ཆུ་ཚོད་ FFFFFF\n"
                                "hajnal 000030\n"
                                "sübh 000030\n"
                                "पहाट 000030\n"
                                "goizald 00003F\n"
                                "գիշերը 00003F\n"
                                "በሌሊት 00003F\n"
                                "ertalab 0007C0\n"
                                "sabah 0007C0\n"
                                "эрталаб 0007C0\n"
                                "sanj 0F0000\n"
                                "शाम 0F0000\n"
                                "सांज 0F0000\n"
                                "éjjel E0000F\n"
                                "रात्र E0000F\n"
                                "ਰਾਤੀਂ E0000F\n"
                                "gece E0003F\n"
                                "түнгі E0003F\n"
                                "шөнө E0003F\n"
                                "rat F0000F\n"
                                "رات F0000F\n"
                                "रात F0000F\n"
                                "axşam F80000\n"
                                "ည F80000\n"
                                "夜晚 F80000\n"
                                "երեկոյան FC0000\n"
                                "රෑ FC0000\n"
                                "በምሽት FC0000\n"
                                "പുലർച്ചെ 000038\n"
                                "아침 000038\n"
                                "سہپہر 030000\n"
                                "மாலை 030000\n"
                                "kunduzi 03F800\n"
                                "кундузи 03F800\n"
                                "akşamüstü 040000\n"
                                "സന്ധ്യ 040000\n"
                                "akşam 180000\n"
                                "iluntz 180000\n"
                                "संध्याकाळ 1F0000\n"
                                "ਸ਼ਾਮੀਂ 1F0000\n"
                                "kechqurun 3C0000\n"
                                "кечқурун 3C0000\n"
                                "kechasi C0003F\n"
                                "кечаси C0003F\n"
                                "atnight E00000\n"
                                "gaueko E00000\n"
                                "இரவு E00007\n"
                                "밤 E00007\n"
                                "මැදියමටපසු 000001\n"
                                "gecə 00000F\n"
                                "அதிகாலை 000018\n"
                                "පාන්දර 00003E\n"
                                "reggel 0001C0\n"
                                "öğledenönce 000800\n"
                                "朝早 000F00\n"
                                "காலை 000FE0\n"
                                "ഉച്ചതിരിഞ്ഞ് 004000\n"
                                "பிற்பகல் 00C000\n"
                                "中午 00FC00\n"
                                "gündüz 01F000\n"
                                "വൈകുന്നേരം 038000\n"
                                "හවස 03C000\n"
                                "axşamüstü 060000\n"
                                "夕方 070000\n"
                                "arrats 07C000\n"
                                "شام 0C0000\n"
                                "夜 780000\n"
                                "夜中 80000F\n"
                                "രാത്രി F80007\n";

// The digits are a 24-bit set in which bit h stands for hour h: "am" is 000FFF, hours 0 to 11, and
// "noon" is 001000, bit 12 alone. Sets may wrap past midnight, as "vn C0000F" does with 22, 23 and
// 0 to 3. For a 12-hour reading, test both candidates: 7 with "tarde 0FF000" (12 to 19) leaves 19,
// since bit 7 is clear. Both can remain, as for 12 with "m 001FFF", or neither, as for 12 with
// "noche F00000". Words have no spaces inside, so the one space ends the word.
const char* const kAfterTime = "a 000FFF\n"
                               "adduha 000FFF\n"
                               "ag 000FFF\n"
                               "am 000FFF\n"
                               "an 000FFF\n"
                               "ap 000FFF\n"
                               "atm 000FFF\n"
                               "bn 000FFF\n"
                               "comme 000FFF\n"
                               "de 000FFF\n"
                               "delamañana 000FFF\n"
                               "dinda 000FFF\n"
                               "dop 000FFF\n"
                               "dopołedniŏ 000FFF\n"
                               "dumat 000FFF\n"
                               "fh 000FFF\n"
                               "fm 000FFF\n"
                               "gh 000FFF\n"
                               "goöň 000FFF\n"
                               "hh 000FFF\n"
                               "ib 000FFF\n"
                               "ibikɛ̂glà 000FFF\n"
                               "icheheavo 000FFF\n"
                               "idiɓa 000FFF\n"
                               "inthemorning 000FFF\n"
                               "isuk 000FFF\n"
                               "ka 000FFF\n"
                               "kang’ama 000FFF\n"
                               "ki 000FFF\n"
                               "kiroko 000FFF\n"
                               "kiɛmɛ́ɛm 000FFF\n"
                               "krn 000FFF\n"
                               "kíkíríg 000FFF\n"
                               "lb 000FFF\n"
                               "lumalwak 000FFF\n"
                               "lwamilawu 000FFF\n"
                               "ma 000FFF\n"
                               "makeo 000FFF\n"
                               "maná 000FFF\n"
                               "mat 000FFF\n"
                               "mbaʼámbaʼ 000FFF\n"
                               "mbaꞌmbaꞌ 000FFF\n"
                               "moies 000FFF\n"
                               "muhi 000FFF\n"
                               "munkyo 000FFF\n"
                               "nd 000FFF\n"
                               "ntufat 000FFF\n"
                               "ntɔ́ngɔ́ 000FFF\n"
                               "n’ụtụtụ 000FFF\n"
                               "od 000FFF\n"
                               "pagi 000FFF\n"
                               "pamilau 000FFF\n"
                               "pd 000FFF\n"
                               "pg 000FFF\n"
                               "priekšp 000FFF\n"
                               "priešpiet 000FFF\n"
                               "prijepodne 000FFF\n"
                               "rn 000FFF\n"
                               "rw 000FFF\n"
                               "rũ 000FFF\n"
                               "sa 000FFF\n"
                               "sf 000FFF\n"
                               "sub 000FFF\n"
                               "subaka 000FFF\n"
                               "subbaahi 000FFF\n"
                               "sárúwá 000FFF\n"
                               "taparachu 000FFF\n"
                               "tesiran 000FFF\n"
                               "to 000FFF\n"
                               "too 000FFF\n"
                               "uluchelo 000FFF\n"
                               "utuko 000FFF\n"
                               "vm 000FFF\n"
                               "vorm 000FFF\n"
                               "wd 000FFF\n"
                               "wichishu 000FFF\n"
                               "ybore 000FFF\n"
                               "zdatazal 000FFF\n"
                               "zmu 000FFF\n"
                               "àárɔ̀ 000FFF\n"
                               "àárọ̀ 000FFF\n"
                               "öö 000FFF\n"
                               "ĩyakwakya 000FFF\n"
                               "ǁgoagas 000FFF\n"
                               "ɛnkakɛnyá 000FFF\n"
                               "πμ 000FFF\n"
                               "ам 000FFF\n"
                               "дп 000FFF\n"
                               "преподне 000FFF\n"
                               "претпл 000FFF\n"
                               "пријеподне 000FFF\n"
                               "то 000FFF\n"
                               "тң 000FFF\n"
                               "эи 000FFF\n"
                               "үө 000FFF\n"
                               "לפ׳ 000FFF\n"
                               "פֿאַרמיטאָג 000FFF\n"
                               "بن 000FFF\n"
                               "تد 000FFF\n"
                               "ص 000FFF\n"
                               "صباحا 000FFF\n"
                               "صبح 000FFF\n"
                               "قظ 000FFF\n"
                               "چب 000FFF\n"
                               "܏ܩܛ\u200C 000FFF\n"
                               "ܩܡ 000FFF\n"
                               "ߛ 000FFF\n"
                               "एएम 000FFF\n"
                               "पूर्वाह्न 000FFF\n"
                               "फुं 000FFF\n"
                               "भोर 000FFF\n"
                               "भ्यागा 000FFF\n"
                               "सवेर 000FFF\n"
                               "নুমাং 000FFF\n"
                               "ଏଏମ 000FFF\n"
                               "ఎఎమ్ 000FFF\n"
                               "ກ່ອນທ່ຽງ 000FFF\n"
                               "སྔ་ཆ་ 000FFF\n"
                               "སྔ་དྲོ་ 000FFF\n"
                               "တၸ 000FFF\n"
                               "ማለዶ 000FFF\n"
                               "ቅቀ 000FFF\n"
                               "ጥዋት 000FFF\n"
                               "ፋዱስጃብ 000FFF\n"
                               "ᐊᒼ 000FFF\n"
                               "នៅពេល\u200Bព្រឹក 000FFF\n"
                               "ⵜⵉⴼⴰⵡⵜ 000FFF\n"
                               "上午 000FFF\n"
                               "凌晨 000FFF\n"
                               "午前 000FFF\n"
                               "早上 000FFF\n"
                               "清晨 000FFF\n"
                               "ꎸꄑ 000FFF\n"
                               "ꮜꮎꮄ 000FFF\n"
                               "오전 000FFF\n"
                               "𞤢𞤰 000FFF\n"
                               "ak FFF000\n"
                               "akasuba FFF000\n"
                               "aluula FFF000\n"
                               "anw FFF000\n"
                               "ch FFF000\n"
                               "chilo FFF000\n"
                               "cɛɛ́nko FFF000\n"
                               "dilolo FFF000\n"
                               "du FFF000\n"
                               "ea FFF000\n"
                               "eb FFF000\n"
                               "ebongi FFF000\n"
                               "ebyámu FFF000\n"
                               "eh FFF000\n"
                               "eigulo FFF000\n"
                               "em FFF000\n"
                               "ep FFF000\n"
                               "f FFF000\n"
                               "fi FFF000\n"
                               "gd FFF000\n"
                               "gm FFF000\n"
                               "gosoň FFF000\n"
                               "hwaĩ-inĩ FFF000\n"
                               "ichamthi FFF000\n"
                               "in FFF000\n"
                               "ip FFF000\n"
                               "iɓugajɔp FFF000\n"
                               "ja FFF000\n"
                               "kikiiɗe FFF000\n"
                               "kingoto FFF000\n"
                               "kisɛ́ndɛ FFF000\n"
                               "koosk FFF000\n"
                               "kugú FFF000\n"
                               "kyiukonyi FFF000\n"
                               "lilli FFF000\n"
                               "lk FFF000\n"
                               "lumalwap FFF000\n"
                               "mchochil’l FFF000\n"
                               "md FFF000\n"
                               "mo FFF000\n"
                               "mpókwa FFF000\n"
                               "muu FFF000\n"
                               "nachm FFF000\n"
                               "nam FFF000\n"
                               "ncwònzém FFF000\n"
                               "ngo FFF000\n"
                               "ngəgógəle FFF000\n"
                               "nm FFF000\n"
                               "nomëttes FFF000\n"
                               "ntmeddit FFF000\n"
                               "nyiaghuo FFF000\n"
                               "n’abalị FFF000\n"
                               "odp FFF000\n"
                               "ot FFF000\n"
                               "p FFF000\n"
                               "pamunyi FFF000\n"
                               "pashamihe FFF000\n"
                               "pm FFF000\n"
                               "pn FFF000\n"
                               "pop FFF000\n"
                               "popiet FFF000\n"
                               "popodne FFF000\n"
                               "popołedniu FFF000\n"
                               "ptg FFF000\n"
                               "ptm FFF000\n"
                               "pēcp FFF000\n"
                               "sn FFF000\n"
                               "soir FFF000\n"
                               "teipa FFF000\n"
                               "tk FFF000\n"
                               "tŋ FFF000\n"
                               "ut FFF000\n"
                               "wb FFF000\n"
                               "wengi FFF000\n"
                               "wótp FFF000\n"
                               "ym FFF000\n"
                               "zaarikayb FFF000\n"
                               "zmw FFF000\n"
                               "ös FFF000\n"
                               "ĩyawĩoo FFF000\n"
                               "ŋkambɔ́tnji FFF000\n"
                               "ũg FFF000\n"
                               "ǃuias FFF000\n"
                               "ɔ̀sán FFF000\n"
                               "ɛndámâ FFF000\n"
                               "μμ FFF000\n"
                               "пм FFF000\n"
                               "попл FFF000\n"
                               "поподне FFF000\n"
                               "пп FFF000\n"
                               "тк FFF000\n"
                               "эк FFF000\n"
                               "үх FFF000\n"
                               "אח׳ FFF000\n"
                               "נאָכמיטאָג FFF000\n"
                               "بظ FFF000\n"
                               "تك FFF000\n"
                               "دن FFF000\n"
                               "شام FFF000\n"
                               "م FFF000\n"
                               "مساء FFF000\n"
                               "چك FFF000\n"
                               "܏ܒܛ\u200C FFF000\n"
                               "ߥ FFF000\n"
                               "अपराह्न FFF000\n"
                               "दपेहरा/संजा FFF000\n"
                               "पीएम FFF000\n"
                               "बेलासे FFF000\n"
                               "सांझ FFF000\n"
                               "स’ञ FFF000\n"
                               "ପିଏମ FFF000\n"
                               "పిఎమ్ FFF000\n"
                               "ຫຼັງທ່ຽງ FFF000\n"
                               "ཕྱི་ཆ་ FFF000\n"
                               "ཕྱི་དྲོ་ FFF000\n"
                               "တလ FFF000\n"
                               "ቃማ FFF000\n"
                               "ከሰዓት FFF000\n"
                               "ድቀ FFF000\n"
                               "ፋዱስደምቢ FFF000\n"
                               "ᐲᒼ FFF000\n"
                               "ḍeffiraza FFF000\n"
                               "ọ̀sán FFF000\n"
                               "ⵜⴰⴷⴳⴳⵯⴰⵜ FFF000\n"
                               "下午 FFF000\n"
                               "傍晚 FFF000\n"
                               "午後 FFF000\n"
                               "晚上 FFF000\n"
                               "ꁯꋒ FFF000\n"
                               "ꮢꭿᏹꭲ FFF000\n"
                               "ꮢꭿᏹꭲꮧꮲ FFF000\n"
                               "오후 FFF000\n"
                               "𞤩𞤰 FFF000\n"
                               "adhuhuri 001000\n"
                               "amiază 001000\n"
                               "canoldydd 001000\n"
                               "delmediodía 001000\n"
                               "domediodía 001000\n"
                               "emesditës 001000\n"
                               "hádegi 001000\n"
                               "iandé-ara-pyturepé 001000\n"
                               "keskip 001000\n"
                               "keskpäeval 001000\n"
                               "kurã-kuju 001000\n"
                               "mediodía 001000\n"
                               "meio-dia 001000\n"
                               "mezzogiorno 001000\n"
                               "midday 001000\n"
                               "midi 001000\n"
                               "migdia 001000\n"
                               "mittags 001000\n"
                               "napol 001000\n"
                               "noon 001000\n"
                               "opold 001000\n"
                               "perpiet 001000\n"
                               "podne 001000\n"
                               "pol 001000\n"
                               "pusd 001000\n"
                               "tanghaling-tapat 001000\n"
                               "tr 001000\n"
                               "wpołudnie 001000\n"
                               "напладне 001000\n"
                               "подне 001000\n"
                               "полд 001000\n"
                               "чактүш 001000\n"
                               "ҝүнорта 001000\n"
                               "تۇسكى 001000\n"
                               "ظهر 001000\n"
                               "ظهرًا 001000\n"
                               "मध्यान्ह 001000\n"
                               "เที่ยง 001000\n"
                               "ในตอนบ่าย 001000\n"
                               "ຕອນທ່ຽງ 001000\n"
                               "შუადღ 001000\n"
                               "ថ្ងៃត្រង់ 001000\n"
                               "ꭲꭶ 001000\n"
                               "apm 03F000\n"
                               "chiều 03F000\n"
                               "del’apm 03F000\n"
                               "diemiddag 03F000\n"
                               "dipomeriggio 03F000\n"
                               "după-amiaza 03F000\n"
                               "epasdites 03F000\n"
                               "etterm 03F000\n"
                               "iltap 03F000\n"
                               "intheafternoon 03F000\n"
                               "omeftermiddagen 03F000\n"
                               "popietė 03F000\n"
                               "popod 03F000\n"
                               "popol 03F000\n"
                               "popołudniu 03F000\n"
                               "poslijepodne 03F000\n"
                               "pärastlõunal 03F000\n"
                               "påefterm 03F000\n"
                               "pēcpusd 03F000\n"
                               "síðdegis 03F000\n"
                               "yprynhawn 03F000\n"
                               "дня 03F000\n"
                               "попладне 03F000\n"
                               "попод 03F000\n"
                               "түштөнкийин 03F000\n"
                               "уподне 03F000\n"
                               "تۇستەنكەيىنگى 03F000\n"
                               "మధ్యాహ్నం 03F000\n"
                               "ಮಧ್ಯಾಹ್ನ 03F000\n"
                               "ნაშუადღ 03F000\n"
                               "នៅពេលរសៀល 03F000\n"
                               "’smiddags 03F000\n"
                               "aðmorgni 000FC0\n"
                               "damanhã 000FC0\n"
                               "damañá 000FC0\n"
                               "dimattina 000FC0\n"
                               "jutro 000FC0\n"
                               "kusãgki 000FC0\n"
                               "kuêmaramẽ 000FC0\n"
                               "madaling-araw 000FC0\n"
                               "matí 000FC0\n"
                               "mañana 000FC0\n"
                               "norīta 000FC0\n"
                               "rytas 000FC0\n"
                               "ujutru 000FC0\n"
                               "сәһәр 000FC0\n"
                               "эртеңменен 000FC0\n"
                               "јутро 000FC0\n"
                               "בוקר 000FC0\n"
                               "تاڭعى 000FC0\n"
                               "সকাল 000FC0\n"
                               "ఉదయం 000FC0\n"
                               "ಬೆಳಗ್ಗೆ 000FC0\n"
                               "ในตอนเช้า 000FC0\n"
                               "’sochtends 000FC0\n"
                               "𑄝𑄬𑄚𑄳𑄠𑄬 000FC0\n"
                               "abends FC0000\n"
                               "aðkvöldi FC0000\n"
                               "dieaand FC0000\n"
                               "disera FC0000\n"
                               "dusoir FC0000\n"
                               "embrëmjes FC0000\n"
                               "kveld FC0000\n"
                               "malam FC0000\n"
                               "omaftenen FC0000\n"
                               "påkvällen FC0000\n"
                               "vakaras FC0000\n"
                               "yrhwyr FC0000\n"
                               "zaabig FC0000\n"
                               "вечора FC0000\n"
                               "навечер FC0000\n"
                               "مساءً FC0000\n"
                               "’savonds FC0000\n"
                               "intheevening 1C0000\n"
                               "lefiẽme 1C0000\n"
                               "navečer 1C0000\n"
                               "tối 1C0000\n"
                               "uveče 1C0000\n"
                               "veče 1C0000\n"
                               "wieczorem 1C0000\n"
                               "кечинде 1C0000\n"
                               "увече 1C0000\n"
                               "كەش 1C0000\n"
                               "సాయంత్రం 1C0000\n"
                               "ಸಂಜೆ 1C0000\n"
                               "ค่ำ 1C0000\n"
                               "საღ 1C0000\n"
                               "នៅពេល\u200Bល្ងាច 1C0000\n"
                               "aðnóttu 00003F\n"
                               "damadrugada 00003F\n"
                               "delamadrugada 00003F\n"
                               "dinotte 00003F\n"
                               "entathakusa 00003F\n"
                               "kurãge 00003F\n"
                               "madrugada 00003F\n"
                               "matinada 00003F\n"
                               "naktis 00003F\n"
                               "natt 00003F\n"
                               "ngumaga 00003F\n"
                               "pitunaetéramẽ 00003F\n"
                               "’snachts 00003F\n"
                               "dopahar 00F000\n"
                               "gɩshilikɔnɔ 00F000\n"
                               "mchana 00F000\n"
                               "nghapon 00F000\n"
                               "צהריים 00F000\n"
                               "अपरान्ह 00F000\n"
                               "দুপুর 00F000\n"
                               "બપોરે 00F000\n"
                               "ຕອນບ່າຍ 00F000\n"
                               "𑄘𑄨𑄝𑄪𑄎𑄳𑄠 00F000\n"
                               "subah 000FF0\n"
                               "sáng 000FF0\n"
                               "ujutro 000FF0\n"
                               "πρωί 000FF0\n"
                               "ранку 000FF0\n"
                               "утра 000FF0\n"
                               "ујутру 000FF0\n"
                               "बिहान 000FF0\n"
                               "સવારે 000FF0\n"
                               "noću E0003F\n"
                               "wnocy E0003F\n"
                               "ноћу E0003F\n"
                               "түничинде E0003F\n"
                               "تۇنگى E0003F\n"
                               "రాత్రి E0003F\n"
                               "ರಾತ್ರಿ E0003F\n"
                               "กลางคืน E0003F\n"
                               "denuit 00000F\n"
                               "enatës 00000F\n"
                               "gajanɩ 00000F\n"
                               "matin 00000F\n"
                               "ночі 00000F\n"
                               "ноќе 00000F\n"
                               "ҝеҹә 00000F\n"
                               "ammorge 000FE0\n"
                               "dieoggend 000FE0\n"
                               "dimineața 000FE0\n"
                               "hommikul 000FE0\n"
                               "leŋdime 000FE0\n"
                               "ຕອນເຊົ້າ 000FE0\n"
                               "დილ 000FE0\n"
                               "seara 3C0000\n"
                               "več 3C0000\n"
                               "večer 3C0000\n"
                               "zveč 3C0000\n"
                               "вечера 3C0000\n"
                               "вечерта 3C0000\n"
                               "ערב 3C0000\n"
                               "aamup 000C00\n"
                               "form 000C00\n"
                               "omformiddagen 000C00\n"
                               "przedpołudniem 000C00\n"
                               "påförm 000C00\n"
                               "претпладне 000C00\n"
                               "danoite F80000\n"
                               "ebusuku F80000\n"
                               "kutykỹ F80000\n"
                               "pitunaramẽ F80000\n"
                               "ахшам F80000\n"
                               "شب F80000\n"
                               "dienag 00001F\n"
                               "nachts 00001F\n"
                               "omnatten 00001F\n"
                               "pånatten 00001F\n"
                               "znacht 00001F\n"
                               "vn C0000F\n"
                               "vnoci C0000F\n"
                               "ночи C0000F\n"
                               "презнощта C0000F\n"
                               "रात C0000F\n"
                               "raat F0000F\n"
                               "βράδυ F0000F\n"
                               "রাত্রি F0000F\n"
                               "રાત્રે F0000F\n"
                               "𑄢𑄬𑄖𑄴 F0000F\n"
                               "ekuseni 0003C0\n"
                               "morg 0003C0\n"
                               "rano 0003C0\n"
                               "zjut 0003C0\n"
                               "aamulla 0003E0\n"
                               "morgens 0003E0\n"
                               "ommorgenen 0003E0\n"
                               "påmorg 0003E0\n"
                               "אחרהצהריים 030000\n"
                               "বিকাল 030000\n"
                               "ในตอนเย็น 030000\n"
                               "𑄝𑄬𑄣𑄳𑄠𑄬 030000\n"
                               "ntambama 07E000\n"
                               "tarda 07E000\n"
                               "بعدازچاشت 07E000\n"
                               "عصر 07E000\n"
                               "gɩteŋshile 0F0000\n"
                               "shaam 0F0000\n"
                               "સાંજે 0F0000\n"
                               "ຕອນແລງ 0F0000\n"
                               "tengahmalam 000001\n"
                               "فيالمساء 000001\n"
                               "نیمه\u200Cشب 000001\n"
                               "сүбһ 000030\n"
                               "ভোর 000030\n"
                               "𑄛𑄧𑄖𑄳𑄠𑄃𑄟𑄧𑄣𑄳𑄠𑄬 000030\n"
                               "emëngjesit 0001F0\n"
                               "r 0001F0\n"
                               "ráno 0001F0\n"
                               "leŋdɔme 003000\n"
                               "tengahhari 003000\n"
                               "zmittag 003000\n"
                               "amnamittag 03C000\n"
                               "leɣetrɔme 03C000\n"
                               "следобед 03C000\n"
                               "illalla 7C0000\n"
                               "vakarā 7C0000\n"
                               "õhtul 7C0000\n"
                               "atnight E00000\n"
                               "nit E00000\n"
                               "នៅពេល\u200Bយប់ E00000\n"
                               "lezãme E0000F\n"
                               "ponoći E0000F\n"
                               "đêm E0000F\n"
                               "delanoche F00000\n"
                               "gɩjibɔŋɔ F00000\n"
                               "noche F00000\n"
                               "ل 000006\n"
                               "ليلاً 000006\n"
                               "לפנותבוקר 000038\n"
                               "فجرًا 000038\n"
                               "alfajiri 000070\n"
                               "asʊbaa 000070\n"
                               "dopol 000E00\n"
                               "eparadites 000E00\n"
                               "asubuhi 000F80\n"
                               "gajaka 000F80\n"
                               "μεσημ 01F000\n"
                               "ҝүндүз 01F000\n"
                               "jioni 070000\n"
                               "साँझ 070000\n"
                               "karukaramẽ 07F000\n"
                               "rãkãnhkỹ 07F000\n"
                               "সন্ধ্যা 0C0000\n"
                               "𑄥𑄎𑄧𑄚𑄳𑄠 0C0000\n"
                               "delatarde 0FF000\n"
                               "tarde 0FF000\n"
                               "yöllä 80001F\n"
                               "öösel 80001F\n"
                               "-ին FFFFFF\n"
                               "hodź FFFFFF\n"
                               "بامداد 00000E\n"
                               "lefɔŋlime 000010\n"
                               "наутро 0003F0\n"
                               "сутринта 0007F0\n"
                               "emini 001C00\n"
                               "m 001FFF\n"
                               "наобяд 003800\n"
                               "siang 007C00\n"
                               "บ่าย 00E000\n"
                               "中午 00FC00\n"
                               "sore 038000\n"
                               "بعدالظهر 03E000\n"
                               "ахшамүстү 060000\n"
                               "petang 07C000\n"
                               "απόγ 0E0000\n"
                               "vespre 180000\n"
                               "datarde 1FF000\n"
                               "बेलुकी 380000\n"
                               "naktī 80003F\n"
                               "לילה C00007\n"
                               "noaptea C0001F\n"
                               "ponoči C0003F\n"
                               "ღამ E0001F\n"
                               "ກາງຄືນ F0001F\n"
                               "usiku F8000F\n"
                               "nggabi FF0000\n";

} // namespace

// The span takes its length from the array type, so a new entry in kDeleted is counted without a
// number to update. It owns nothing and allocates nothing; it points at a constant array with
// static storage, and the views in it point at literals, so callers may keep the span or single
// entries for as long as the program runs. The array is built from constant expressions, so it is
// ready before dynamic initialisation begins, and the initialiser of a global in another source
// file can already call this. The same holds for the other span accessors below.
std::span<const std::string_view> deletedMarkers() {
    return kDeleted;
}
// The entries are in no sorted order: "documento omitido" comes before "media omitted", and later
// additions follow at the end. A binary search would miss entries, so a lookup has to walk the
// span or first build an index from it. A hash set may use the string_views as keys without
// copying the text, because the literals outlive it, and it also folds repeated entries into one.
// For that reason the size of the span is the number of rows, not the number of distinct texts,
// and shouldn't be compared with the size of such a set.
std::span<const std::string_view> mediaOmittedMarkers() {
    return kMediaOmitted;
}
// The texts are fragments of a line, so a match needs its position as well as a yes. In a line
// such as "IMG-0001.jpg (file attached)" the name lies in front of the hit, and the bracket before
// the note is in neither the entry nor the name, so it has to be dropped separately. Lowering the
// line for the comparison shouldn't touch the copy from which the name is taken, because file
// names can be case-sensitive. Lowering can also change the byte length of some letters, so an
// offset found in the lowered copy may not fit the original.
std::span<const std::string_view> fileAttachedMarkers() {
    return kFileAttached;
}
// The size() of an entry counts bytes, not letters, and includes both brackets. In UTF-8 "<se
// editó este mensaje>" has 23 characters but 24 bytes, as "ó" takes two. Cutting that many bytes
// from the end of a text with the same bytes removes exactly the marker; cutting by a character
// count would leave a piece of it behind. The space that stood in front of the marker remains
// after the cut, as no entry contains it. A message that was edited to nothing but a marker leaves
// an empty text, which is a different case from no match.
std::span<const std::string_view> editedMarkers() {
    return kEdited;
}
// These are for a starts-with test on the lowered text. The notice "Messages and calls are
// end-to-end encrypted. No one outside of this chat can read them" begins with the first entry but
// isn't equal to it, so the equality that suits deletedMarkers() would reject it. The direction of
// the test matters: the message has to start with the entry. Asked the other way round, an empty
// message would count as the start of each entry and pass as a notice. Anything in front of the
// sentence, such as a space, has to be removed first, or no entry fits.
std::span<const std::string_view> encryptionNoticePrefixes() {
    return kEncryptionNotice;
}
// Compare these with a whole token, not with the start of the remaining text. Many are beginnings
// of others: "kl" of "klo", "a" of "as" and "alle", "h" of "hs" and "hrs". The table isn't ordered
// longest first throughout: "klo" comes before "kl", but "a" comes before "as". A scan that takes
// the first entry fitting the start of "as 14:30" would stop at "a" and leave an "s" in front of
// the time. If the text can't be split into tokens, the longest fitting entry has to be picked
// after looking at all of them.
std::span<const std::string_view> connectorWords() {
    return kConnectors;
}
// The entries have two letters each, so they need a whole-token comparison next to a year. As a
// substring, "be" would be found in "december" and "ad" in many ordinary words. The token has to
// be lower case with its dots removed, so "A.D." must become "ad" first. Several entries can name
// the same calendar, as "ad", "ce" and "คศ" do, so the position in the span is not the number of a
// calendar, and a caller that converts years has to decide by the word itself.
std::span<const std::string_view> eraWords() {
    return kEraWords;
}
// Here the position carries meaning, unlike in the marker lists: a caller gets the month as the
// distance from the start of the span plus one, so "شعبان" at distance 7 gives 8. Sorting the
// entries or copying them to a set loses that number unless it is stored with the name. The result
// is a month of the Islamic calendar, whose year is about eleven days shorter than the solar one,
// so it can't be used as a Gregorian month; day, month and year have to be converted together.
std::span<const std::string_view> hijriMonthNames() {
    return kHijriMonths;
}
std::string_view dayPeriodsBeforeTimeText() {
    return kBeforeTime;
}
// This stays separate from the table for words before a time because one word can have other hours
// there. "شام" is 0C0000 in front of a time, hours 18 and 19, but FFF000 behind it, so a 4 becomes
// 16 only behind. "रात" is F0000F in front and C0000F behind, so with 9 only the first admits 21.
// Merging the two would overwrite one set with the other. Lines are grouped by hour set, not
// sorted by word, so the text has to be parsed into an index before quick lookups. Keys may be
// views into it, as the literal is static.
std::string_view dayPeriodsAfterTimeText() {
    return kAfterTime;
}

} // namespace vellumark::WhatsAppDetail::WordTables
